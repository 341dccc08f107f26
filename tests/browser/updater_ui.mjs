// zkupdater's window in headless Chromium against zksim (127.0.62.1) and its update server
// (127.0.0.1:42602, -local): language, debug, address, "Download first", download with the
// serial number read from the adapter, upload with progress and its result box, the bridge's
// refusals. Screenshots go to the screenshot folder.
//
//   node updater_ui.mjs <zkupdater> <zksim> <node_modules folder> <screenshot folder>
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const [zkupdater, zksim, modules, shots] = process.argv.slice(2);
const { chromium } = createRequire(path.join(path.resolve(modules), 'index.js'))('playwright-core');

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) passed++;
  else { failed++; console.log(`FAILED: ${what}`); }
}

const adapter = '127.0.62.1';
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zk_ui_'));
const config = path.join(scratch, 'zentrik.json');
fs.writeFileSync(config, JSON.stringify({ DeviceIp: adapter }));
fs.mkdirSync(shots, { recursive: true });
const stored = () => JSON.parse(fs.readFileSync(config, 'utf8'));

const sim = spawn(zksim, ['--listen', adapter, '--block-delay', '15', '--update-server'],
                  { stdio: ['ignore', 'pipe', 'inherit'] });
await new Promise((resolve) => readline.createInterface({ input: sim.stdout }).once('line', resolve));

const updater = spawn(zkupdater, ['-local'], {
  env: { ...process.env, ZENTRIK_PASSTHRU_CONFIG: config, ZKUPDATER_BROWSER: 'none' },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const exited = new Promise((resolve) => updater.on('exit', (code) => resolve(code)));
const lines = readline.createInterface({ input: updater.stdout });
const start = await new Promise((resolve) => lines.once('line', resolve));
const base = new URL(start).origin;
const token = new URL(start).searchParams.get('token');

// Refusals of the bridge, from outside the page.
async function post(headers) {
  const r = await fetch(`${base}/zk/rpc`, { method: 'POST', headers, body: 'debug:false' });
  return r.status;
}
check((await post({})) === 403, 'no token refused');
check((await post({ 'X-ZK-Token': token.replace(/./, 'x') })) === 403, 'wrong token refused');
check((await post({ 'X-ZK-Token': token, Origin: 'http://evil.example' })) === 403,
      'foreign Origin refused');

const context = await chromium.launchPersistentContext(path.join(scratch, 'profile'), {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 560, height: 360 },
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--no-first-run'],
});
async function box(page) {
  const b = page.locator('.zk-box').last();
  await b.waitFor({ timeout: 60000 });
  return { title: await b.locator('.zk-box-title').textContent(),
           text: await b.locator('.zk-box-text').textContent(), ok: b.locator('.zk-box-ok') };
}
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(start);
  await page.waitForTimeout(300);

  await page.click('#upload');
  let b = await box(page);
  check(b.title === 'Error' && b.text === 'Download first', `Download first (${b.title}: ${b.text})`);
  await b.ok.click();
  await page.waitForFunction(() => !document.getElementById('download').disabled);

  await Promise.all([page.waitForURL(/index_de\.html/), page.selectOption('#lng', 'de')]);
  check(stored().lng === 'de', 'de stored');
  check((await page.getByText('Sprache:').count()) > 0, 'page in German');

  await page.check('#debug');
  await page.waitForTimeout(200);
  check(stored().Debug === 1, `debug stored 1 (${stored().Debug})`);

  await page.fill('#ip', '127.0.62.9');
  await page.locator('#sn').focus();
  await page.waitForTimeout(200);
  check(stored().DeviceIp === '127.0.62.9', 'typed address stored');
  await page.fill('#ip', adapter);
  await page.locator('#sn').focus();

  await page.fill('#sn', '');
  await page.click('#download');
  b = await box(page);
  check(b.title === 'ZK Boot loader' && b.text === 'Erfolgreich heruntergeladen',
        `download (${b.title}: ${b.text})`);
  check((await page.inputValue('#sn')) === 'S100001', 'serial number read from the adapter');
  await b.ok.click();

  await page.click('#upload');
  await page.waitForFunction(() => document.getElementById('upload').disabled);
  check(await page.isDisabled('#lng'), 'controls locked');
  check(!(await page.isDisabled('#saveip')), 'change-IP button usable');
  await page.waitForFunction(() => Number(document.getElementById('p1').value) > 0,
                             null, { timeout: 60000 });
  await page.screenshot({ path: path.join(shots, 'ui_update_progress.png') });
  b = await box(page);
  check(b.title === 'ZK Boot loader' && b.text === 'Erfolgreich hochgeladen',
        `upload (${b.title}: ${b.text})`);
  check((await page.evaluate(() => Number(document.getElementById('p1').value))) === 100,
        'progress 100');
  check((await page.textContent('#p2')) === '100', 'percentage 100');
  await page.screenshot({ path: path.join(shots, 'ui_update_result.png') });
  check(await page.isDisabled('#upload'), 'locked until the box is closed');
  await b.ok.click();
  await page.waitForFunction(() => !document.getElementById('upload').disabled);
  check(true, 'controls unlocked');

  await Promise.all([page.waitForURL(/setip_de\.html/), page.click('#saveip')]);
  check((await page.inputValue('#newip')) === adapter, 'new address prefilled');
  await page.click('#dochangeip');
  b = await box(page);
  check(b.title === 'Error' && b.text === 'Alte IP entspricht neuer IP', `equal address (${b.text})`);
  await page.screenshot({ path: path.join(shots, 'ui_error_box.png') });
  await b.ok.click();
  await Promise.all([page.waitForURL(/index_de\.html/), page.click('#cancel')]);
} finally {
  await context.close();
  updater.kill('SIGTERM');
  sim.kill('SIGTERM');
}
check((await exited) === 0, 'zkupdater ended with status 0');
fs.rmSync(scratch, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
