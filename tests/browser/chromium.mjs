// Debian's Chromium, headless, as the browser tests open it: the window size of zkupdater's app
// window, a profile of the test's own, and nothing that would reach the network on its own.
export function launchChromium(chromium, profileDir) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 560, height: 360 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}
