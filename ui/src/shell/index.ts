// The page-side interface to the desktop shell: the only code that reaches the native side.
export { invoke, errorText, Channel, installTransport } from './core'
export { listen, type ShellEvent, type UnlistenFn } from './event'
export { getVersion } from './app'
export { check, downloadAndInstall, type Update, type DownloadEvent } from './updater'
export { restart } from './process'
