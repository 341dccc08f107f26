// zkupdater.exe under Wine on a virtual display, as a Windows user sees it: its page in headless
// Chromium, the native message boxes and the folder picker found and clicked with xdotool.
// Against a native zksim at ADDRESS with its update server (-local, 127.0.0.1:42602: the caller
// runs this in a network namespace of its own). Checked: the address stored from the page, a
// firmware download from the page with the "ZK Boot loader" box, the page answering and a click
// in it taking effect while that box is open, the update with its result box and the controls
// unlocked after it, the "Error" box of the change-address page, the folder picker's choice in
// the page. Screenshots of the boxes and the picker (the virtual screen) and of the page.
//
//   node e2e.mjs <wine> <zkupdater.exe> <address> <playwright-core> <screenshots> <screen.xwd>
//                <xwd2png.py> <scratch>
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

import { launchChromium } from '../browser/chromium.mjs';

const [wine, zkupdater, address, modules, shots, screenFile, xwd2png, scratch] =
  process.argv.slice(2);
const { chromium } = createRequire(path.join(path.resolve(modules), 'index.js'))('playwright-core');
fs.mkdirSync(shots, { recursive: true });

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) passed++;
  else { failed++; console.log(`FAILED: ${what}`); }
  return ok;
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The native windows whose title is `title` (exact), visible on the display.
function windowsTitled(title) {
  try {
    const out = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`],
                             { encoding: 'utf8' });
    return out.split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}
// Waits (at most a minute) for a native window titled `title`; its id.
async function nativeWindow(title) {
  for (let i = 0; i < 600; i++) {
    const found = windowsTitled(title);
    if (found.length) return found[found.length - 1];
    await sleep(100);
  }
  return null;
}
async function gone(title) {
  for (let i = 0; i < 300 && windowsTitled(title).length; i++) await sleep(100);
  return windowsTitled(title).length === 0;
}
// The virtual screen as a PNG in the screenshot folder.
function screen(name) {
  execFileSync('python3', [xwd2png, screenFile, path.join(shots, name)]);
}
// Presses `key` in the native window `id`, as a user at the keyboard would.
function press(id, key) {
  execFileSync('xdotool', ['windowfocus', '--sync', id]);
  execFileSync('xdotool', ['key', '--clearmodifiers', key]);
}
const updater = spawn(wine, [zkupdater, '-local'], {
  env: { ...process.env, ZKUPDATER_BROWSER: 'none' }, stdio: ['ignore', 'pipe', 'inherit'],
});
const exited = new Promise((resolve) => updater.on('exit', (code) => resolve(code)));
const start = await new Promise((resolve, reject) => {
  readline.createInterface({ input: updater.stdout }).once('line', (line) => resolve(line.trim()));
  updater.on('exit', () => reject(new Error('zkupdater.exe ended before printing its address')));
});
console.log(`zkupdater.exe: ${start}`);

const context = await launchChromium(chromium, path.join(scratch, 'profile'));
let page;
try {
  page = context.pages()[0] ?? (await context.newPage());
  await page.goto(start);
  await page.fill('#ip', address);
  await page.locator('#sn').focus();  // leaving the field stores the address
  await page.fill('#sn', '');

  // Download from the page: the adapter's serial number, the image, the "ZK Boot loader" box.
  await page.click('#download');
  let box = await nativeWindow('ZK Boot loader');
  check(box !== null, 'the download\'s "ZK Boot loader" box is shown');
  await page.waitForFunction(() => document.getElementById('sn').value !== '');
  check((await page.inputValue('#sn')) !== '', 'serial number read from the adapter');
  screen('wine_download_box.png');

  // The box waits for the user; the page does not: it answers and a click in it is carried out.
  check((await page.evaluate(() => 6 * 7)) === 42, 'the page answers while the box is open');
  await Promise.all([page.waitForURL(/index_de\.html/), page.selectOption('#lng', 'de')]);
  check(windowsTitled('ZK Boot loader').length === 1, 'the box stays open meanwhile');
  check((await page.getByText('Sprache:').count()) > 0, 'the language chosen while the box was open');
  await page.screenshot({ path: path.join(shots, 'wine_page_while_box.png') });
  press(box, 'Return');
  check(await gone('ZK Boot loader'), 'the download box closes with its OK');

  // The firmware update from the page: locked while it runs, its result box, unlocked after.
  await page.click('#upload');
  check(await page.isDisabled('#download'), 'controls locked during the update');
  box = await nativeWindow('ZK Boot loader');
  check(box !== null, 'the update\'s result box is shown');
  screen('wine_update_box.png');
  check(await page.isDisabled('#download'), 'still locked while the result box is open');
  press(box, 'Return');
  check(await gone('ZK Boot loader'), 'the result box closes with its OK');
  await page.waitForFunction(() => !document.getElementById('download').disabled);
  check(!(await page.isDisabled('#upload')), 'controls unlocked after the result box');

  // The change-address page with the same address: the "Error" box.
  await Promise.all([page.waitForURL(/setip_de\.html/), page.click('#saveip')]);
  await page.click('#dochangeip');
  box = await nativeWindow('Error');
  check(box !== null, 'the "Error" box is shown');
  screen('wine_error_box.png');
  press(box, 'Return');
  check(await gone('Error'), 'the error box closes with its OK');
  await Promise.all([page.waitForURL(/index_de\.html/), page.click('#cancel')]);

  // The folder picker: it opens in the stored log directory; its OK puts that into the page.
  await page.click('.picker');
  let picker = null;
  for (let i = 0; i < 600 && !picker; i++) {
    picker = windowsTitled('Browse for Folder').pop() ?? null;
    if (!picker) await sleep(100);
  }
  check(picker !== null, 'the folder picker is shown');
  if (picker) {
    // The picker selects its start folder once it is shown, which nothing outside it can see:
    // a generous wait, as Wine on a loaded machine is slow to draw.
    await sleep(2000);
    screen('wine_folder_picker.png');
    press(picker, 'Return');
    check(await gone('Browse for Folder'), 'the picker closes with its OK');
    await page.waitForFunction(() => document.getElementById('logdir').value === 'C:\\Temp');
    check((await page.inputValue('#logdir')) === 'C:\\Temp', 'the chosen folder in the page');
  }
  await page.screenshot({ path: path.join(shots, 'wine_page_end.png') });
  await page.evaluate(() => window.external.invoke('close'));
  check((await exited) === 0, 'zkupdater.exe ends with status 0 on "close"');
} catch (e) {
  failed++;
  console.log(`FAILED: ${e.stack}`);
  if (page) await page.screenshot({ path: path.join(shots, 'wine_failure.png') }).catch(() => {});
  screen('wine_failure_screen.png');
} finally {
  await context.close();
  updater.kill('SIGTERM');
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
