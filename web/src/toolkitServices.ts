// The toolkit's toast and message box with their styles: a chunk of their own, fetched the first
// time a page shows one (see loadServices in toolkit.ts).
import 'element-plus/es/components/message/style/css'
import 'element-plus/es/components/message-box/style/css'

export { ElMessage, ElMessageBox } from 'element-plus'
