// The program's update: a check, then download and install with progress, then a restart.
import { ref } from 'vue'
import { check, downloadAndInstall, errorText, restart, type DownloadEvent, type Update } from '@/shell'

export type UpdateState =
  | 'idle'
  | 'checking'
  | 'available'
  | 'downloading'
  | 'installing'
  | 'up-to-date'
  | 'error'

export function useUpdater() {
  const state = ref<UpdateState>('idle')
  const newVersion = ref('')
  const percent = ref(0)
  const error = ref('')
  let found: Update | null = null

  async function checkUpdate() {
    state.value = 'checking'
    error.value = ''
    found = null
    try {
      const update = await check()
      if (update) {
        found = update
        newVersion.value = update.version
        state.value = 'available'
      } else {
        state.value = 'up-to-date'
      }
    } catch (reason) {
      state.value = 'error'
      error.value = '检查更新失败：' + errorText(reason)
    }
  }

  async function installUpdate() {
    const update = found
    if (!update) return
    state.value = 'downloading'
    percent.value = 0
    error.value = ''
    let total = 0
    let received = 0
    const onEvent = (event: DownloadEvent) => {
      switch (event.event) {
        case 'Started':
          total = event.data.contentLength ?? 0
          break
        case 'Progress':
          received += event.data.chunkLength
          if (total > 0) percent.value = Math.min(99, Math.round((received * 100) / total))
          break
        case 'Finished':
          state.value = 'installing'
          break
      }
    }
    try {
      await downloadAndInstall(update, onEvent)
      await restart()
    } catch (reason) {
      state.value = 'error'
      error.value = '更新失败：' + errorText(reason)
    }
  }

  return { state, newVersion, percent, error, checkUpdate, installUpdate }
}
