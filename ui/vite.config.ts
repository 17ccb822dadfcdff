import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  // The development server address the native side loads in a development build.
  server: { host: 'localhost', port: 1421, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell serves one module script and one style sheet: no code splitting,
    // no inlined assets, no separate preload helpers.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: true },
    target: 'es2022',
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
})
