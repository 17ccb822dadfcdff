import { createApp } from 'vue'
import App from './App.vue'
import './style/palette.css'
import './style/controls.css'
import { selectTransport } from './shell/select'

selectTransport()
createApp(App).mount('#app')
