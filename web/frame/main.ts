import 'omr:test-hooks'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { createAppRouter } from './router'
import { preloadToken } from '../account/authStore'
import '../styles/main.css'

// How long the first paint may wait for the token store (a Secret Service that does not answer takes
// about 25 s to fail).
const TOKEN_WAIT_MS = 800

const app = createApp(App).use(createPinia()).use(createAppRouter())
// The account store then starts with the held token, so the shell's mount sees who is signed in. A
// token that comes later signs the user in when it arrives.
await Promise.race([preloadToken(), new Promise((resolve) => setTimeout(resolve, TOKEN_WAIT_MS))])
app.mount('#app')
