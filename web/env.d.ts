/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Host of the maker's web site (token page), fixed when the front end is built. */
  readonly VITE_MAKER_SITE?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}
