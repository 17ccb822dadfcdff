// The program's own commands, typed. Views reach the native side only through here, through
// useUpdater and through the shell module's version call.
import { invoke, listen, type UnlistenFn } from '@/shell'
import type { AppConfig, EventRecord, ProbeResult, TargetConfig } from '@/types'

export const getConfig = () => invoke<AppConfig>('get_config')
export const saveConfig = (config: AppConfig) => invoke<null>('save_config', { config })
export const addTarget = (target: TargetConfig) => invoke<TargetConfig>('add_target', { target })
export const removeTarget = (targetId: string) => invoke<null>('remove_target', { targetId })
export const testProbe = (target: TargetConfig) => invoke<ProbeResult>('test_probe', { target })
export const getEvents = (targetId: string | null, limit: number) =>
  invoke<EventRecord[]>('get_events', { targetId, limit })
export const isMonitoring = () => invoke<boolean>('is_monitoring')
export const startMonitoring = () => invoke<null>('start_monitoring')
export const stopMonitoring = () => invoke<null>('stop_monitoring')
export const enableAutostart = () => invoke<null>('enable_autostart')
export const disableAutostart = () => invoke<null>('disable_autostart')

/** Subscribes to one of the back end's events; the handler gets the payload. */
export function onBackendEvent<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  return listen<T>(event, ({ payload }) => handler(payload))
}
