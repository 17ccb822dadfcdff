// The shell's updater: check, then download and install with progress reports.
import { Channel, invoke } from './core'

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

export interface Update {
  /** The shell's handle for the update found. */
  id: number
  version: string
}

/** Resolves with the update the endpoint offers, or null when there is none. */
export async function check(): Promise<Update | null> {
  const found = await invoke<Update | null>('plugin:updater|check')
  return found ?? null
}

/** Downloads and installs `update`, reporting progress to `onEvent`. */
export async function downloadAndInstall(
  update: Update,
  onEvent: (event: DownloadEvent) => void,
): Promise<void> {
  const channel = new Channel<DownloadEvent>(onEvent)
  try {
    await invoke('plugin:updater|download_and_install', { update: update.id, onEvent: channel.id })
  } finally {
    channel.close()
  }
}
