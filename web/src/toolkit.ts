// The part of the component toolkit this front end uses, installed the way the whole toolkit
// installs itself: every widget registered globally (templates name them <el-…>), the services
// bound to the app so that their boxes and toasts take its locale, and the locale given as the
// toolkit's global setting. Each part brings its own style sheet, so the page loads only the
// styles of what it shows. A widget or service that a template or script starts to use is added
// here too (a unit test holds the templates and scripts to the list).

import * as el from 'element-plus'
import 'element-plus/es/components/alert/style/css'
import 'element-plus/es/components/button/style/css'
import 'element-plus/es/components/card/style/css'
import 'element-plus/es/components/dialog/style/css'
import 'element-plus/es/components/divider/style/css'
import 'element-plus/es/components/empty/style/css'
import 'element-plus/es/components/form/style/css'
import 'element-plus/es/components/form-item/style/css'
import 'element-plus/es/components/icon/style/css'
import 'element-plus/es/components/input/style/css'
import 'element-plus/es/components/input-number/style/css'
import 'element-plus/es/components/link/style/css'
import 'element-plus/es/components/menu/style/css'
import 'element-plus/es/components/menu-item/style/css'
import 'element-plus/es/components/message/style/css'
import 'element-plus/es/components/message-box/style/css'
import 'element-plus/es/components/switch/style/css'
import 'element-plus/es/components/tag/style/css'

/** Every widget and service installed, for the test that holds the templates to this list. */
export const toolkitParts = [
  el.ElAlert,
  el.ElButton,
  el.ElCard,
  el.ElDialog,
  el.ElDivider,
  el.ElEmpty,
  el.ElForm,
  el.ElFormItem,
  el.ElIcon,
  el.ElInput,
  el.ElInputNumber,
  el.ElLink,
  el.ElMenu,
  el.ElMenuItem,
  el.ElMessage,
  el.ElMessageBox,
  el.ElSwitch,
  el.ElTag,
]

export const toolkit = el.makeInstaller(toolkitParts)
