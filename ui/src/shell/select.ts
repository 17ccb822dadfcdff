// Which road the page takes to a back end.
import { installTransport } from './core'
import { absentTransport, bridgePresent, nativeTransport } from './transport'
import { FakeBackend, withSampleData } from './fake/backend'
import { fakeTransport } from './fake/transport'

/**
 * The shell's bridge whenever it is there. Without it, the in-page stand-in only on the
 * development server or when the address asks for it with `?backend=fake` (the browser
 * preview and the page tests); otherwise every request fails with a plain error.
 */
export function selectTransport(location: Location = window.location): void {
  if (bridgePresent()) {
    installTransport(nativeTransport())
    return
  }
  const wanted = new URLSearchParams(location.search).get('backend') === 'fake'
  if (import.meta.env.DEV || wanted) {
    installTransport(fakeTransport(withSampleData(new FakeBackend({ tickMs: 1000 }))))
    return
  }
  installTransport(absentTransport)
}
