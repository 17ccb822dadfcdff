import { createApp } from 'vue'
import App from './App.vue'
import { selectTransport } from './shell/select'

selectTransport()
createApp(App).mount('#app')
