// The two outside addresses the Settings page links to. The maker's host is fixed when the front
// end is built (VITE_MAKER_SITE); nothing reads it at run time.

export const FRP_RELEASES_URL = 'https://github.com/fatedier/frp/releases'

const DEFAULT_MAKER_SITE = 'https://www.qelvo.example'

export function makerTokenPageUrl(site: string | undefined = import.meta.env.VITE_MAKER_SITE): string {
  const host = (site && site.trim()) || DEFAULT_MAKER_SITE
  return `${host.replace(/\/+$/, '')}/frps-manager.htm`
}
