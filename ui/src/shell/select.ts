// Which road the page takes to a back end.
import { installTransport } from './core'
import { absentTransport, bridgePresent, nativeTransport } from './transport'
import { FakeBackend, withSampleData } from './fake/backend'
import { fakeTransport } from './fake/transport'

/**
 * The shell's bridge whenever it is there. Without it, the in-page stand-in on the development
 * server only (a production build leaves the stand-in out); otherwise every request fails with
 * a plain error.
 */
export function selectTransport(): void {
  if (bridgePresent()) {
    installTransport(nativeTransport())
    return
  }
  if (import.meta.env.DEV) {
    installTransport(fakeTransport(withSampleData(new FakeBackend({ tickMs: 1000 }))))
    return
  }
  installTransport(absentTransport)
}
