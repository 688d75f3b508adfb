import 'omr:test-hooks'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { createAppRouter } from './router'
import { preloadToken } from '../account/authStore'
import '../styles/main.css'

const app = createApp(App).use(createPinia()).use(createAppRouter())
// The account store then starts with the held token, so the shell's mount sees who is signed in.
await preloadToken()
app.mount('#app')
