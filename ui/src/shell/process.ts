import { invoke } from './core'

/** Restarts the program. */
export function restart(): Promise<void> {
  return invoke<void>('plugin:process|restart')
}
