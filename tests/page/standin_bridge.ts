// The bridge script the browser test injects into the built page: the in-page stand-in with its
// sample data and probe timer, answering the page's requests as the shell's bridge does.
import { FakeBackend, withSampleData } from '../../ui/src/shell/fake/backend'
import { fakeBridge } from '../../ui/src/shell/fake/bridge'

fakeBridge(withSampleData(new FakeBackend({ tickMs: 1000 })))
