// zkupdater's window in headless Chromium against zksim: the adapter at 127.0.62.1, its update
// server (127.0.0.1:42602, -local; CTest runs this test in a network namespace of its own) from
// a zksim of its own at 127.0.62.2 so that each failure can be chosen, a second adapter sitting in its UDP boot loader at 127.0.62.3, and a store that
// cannot be used. Checked: the bridge's refusals, "Download first", the in-page folder chooser
// (stored), language, debug and address stored, failing downloads (404, missing header) with
// their exact texts, download with the serial number read from the adapter, upload with
// progress, result box and unlock, zksim's new firmware version (through zkctl), the change of
// the adapter's address and back to the main page, the upload through the 0xFF01 boot loader,
// and the start-up question. Screenshots go to the screenshot folder.
//
//   node updater_ui.mjs <zkupdater> <zksim> <zkctl> <node_modules folder> <screenshot folder>
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launchChromium } from './chromium.mjs';
import { endExpected, started, stopped } from './processes.mjs';

const [zkupdater, zksim, zkctl, modules, shots] = process.argv.slice(2);
const { chromium } = createRequire(path.join(path.resolve(modules), 'index.js'))('playwright-core');

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) passed++;
  else { failed++; console.log(`FAILED: ${what}`); }
}

const adapter = '127.0.62.1';
const bootAdapter = '127.0.62.3';
const newFirmware = 0x02030405;  // the version in the images the update server makes
const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zk_ui_')));
const logs = path.join(scratch, 'logs', 'Adapter');
fs.mkdirSync(logs, { recursive: true });
const config = path.join(scratch, 'zentrik.json');
fs.writeFileSync(config, JSON.stringify({ DeviceIp: adapter, LogsDirectory: scratch }));
fs.mkdirSync(shots, { recursive: true });
const stored = () => JSON.parse(fs.readFileSync(config, 'utf8'));
// Whether `test` of the store holds within 20 s: the page stores a change on its own time.
async function storedSoon(test) {
  for (const end = Date.now() + 20000; Date.now() < end;) {
    try {
      if (test(stored())) return true;
    } catch {
      // read while being replaced; try again
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return false;
}

// zksim's update server, failing every download as `failure` says (or not at all).
async function updateServer(failure) {
  const args = ['--listen', '127.0.62.2', '--update-server', '--update-fw', String(newFirmware)];
  if (failure) args.push('--update-fail', failure);
  return started(zksim, args, {}, 2);
}
// The firmware version that the adapter at `host` reports now.
function firmwareVersion(host) {
  const out = execFileSync(zkctl, ['info', '--host', host, '--udp-local', host, '--json'],
                           { env: { ...process.env, ZENTRIK_PASSTHRU_CONFIG: config },
                             timeout: 60000 });
  return JSON.parse(out).firmware_version;
}
// zkupdater -local on the store `file`; resolves with the program and its start address.
async function zkupdaterOn(file, udpLocal) {
  const child = await started(zkupdater, ['-local'], {
    ZENTRIK_PASSTHRU_CONFIG: file, ZKUPDATER_BROWSER: 'none', ZKUPDATER_UDP_LOCAL: udpLocal,
  });
  return { child, start: child.lines[0] };
}

const sim = await started(zksim, ['--listen', adapter, '--block-delay', '15']);
const bootSim = await started(zksim, ['--listen', bootAdapter, '--hw', '0xFF01', '--sn', '1234',
                                      '--boot', '--block-delay', '5']);
let updates = await updateServer('');
const { child: updater, start } = await zkupdaterOn(config, adapter);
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

const context = await launchChromium(chromium, path.join(scratch, 'profile'));
let updaterEnd;
async function box(page) {
  const b = page.locator('.zk-box').last();
  await b.waitFor({ timeout: 60000 });
  return { title: await b.locator('.zk-box-title').textContent(),
           text: await b.locator('.zk-box-text').textContent(), ok: b.locator('.zk-box-ok'),
           yes: b.locator('.zk-box-yes'), no: b.locator('.zk-box-no') };
}
const unlocked = (page) =>
  page.waitForFunction(() => !document.getElementById('download').disabled);
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(start);
  await page.waitForTimeout(300);

  await page.click('#upload');
  let b = await box(page);
  check(b.title === 'Error' && b.text === 'Download first', `Download first (${b.title}: ${b.text})`);
  await b.ok.click();
  await unlocked(page);

  // The log directory through the chooser in the page: it starts in the stored directory.
  const folderPath = page.locator('.zk-folder-path');
  await page.click('.picker');
  await page.waitForFunction((dir) => document.querySelector('.zk-folder-path')?.textContent === dir,
                             scratch);
  await page.locator('.zk-folder-dir', { hasText: /^logs$/ }).click();
  await page.waitForFunction((dir) => document.querySelector('.zk-folder-path')?.textContent === dir,
                             path.dirname(logs));
  await page.locator('.zk-folder-dir', { hasText: /^Adapter$/ }).click();
  await page.waitForFunction((dir) => document.querySelector('.zk-folder-path')?.textContent === dir,
                             logs);
  check((await folderPath.textContent()) === logs, 'chooser walked down to the folder');
  await page.screenshot({ path: path.join(shots, 'ui_folder_chooser.png') });
  await page.locator('.zk-box-ok').click();
  await page.waitForFunction((dir) => document.getElementById('logdir').value === dir, logs);
  check(stored().LogsDirectory === logs, `log directory stored (${stored().LogsDirectory})`);

  await Promise.all([page.waitForURL(/index_de\.html/), page.selectOption('#lng', 'de')]);
  check(stored().lng === 'de', 'de stored');
  check((await page.getByText('Sprache:').count()) > 0, 'page in German');
  check((await page.inputValue('#logdir')) === logs, 'chosen folder still shown after the switch');

  await page.check('#debug');
  check(await storedSoon((s) => s.Debug === 1), `debug stored 1 (${stored().Debug})`);

  await page.fill('#ip', '127.0.62.9');
  await page.locator('#sn').focus();
  check(await storedSoon((s) => s.DeviceIp === '127.0.62.9'), 'typed address stored');
  await page.fill('#ip', adapter);
  await page.locator('#sn').focus();
  check(await storedSoon((s) => s.DeviceIp === adapter), 'address stored again');

  // Failing downloads: the server's failure in the error box, word for word.
  for (const [failure, text] of [['404', 'error data format: S100001 Error 404'],
                                 ['no-disposition', 'error data format: S100001 Error ']]) {
    await stopped(updates);
    updates = await updateServer(failure);
    await page.fill('#sn', 'S100001');
    await page.click('#download');
    b = await box(page);
    check(b.title === 'Error' && b.text === text, `download ${failure} (${b.title}: "${b.text}")`);
    if (failure === '404') await page.screenshot({ path: path.join(shots, 'ui_download_404.png') });
    await b.ok.click();
    await unlocked(page);
  }
  await stopped(updates);
  updates = await updateServer('');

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
  await unlocked(page);
  check(!(await page.isDisabled('#lng')), 'controls unlocked');
  const version = firmwareVersion(adapter);
  check(version === newFirmware, `zksim runs the new firmware (${version})`);

  await Promise.all([page.waitForURL(/setip_de\.html/), page.click('#saveip')]);
  check((await page.inputValue('#newip')) === adapter, 'new address prefilled');
  await page.click('#dochangeip');
  b = await box(page);
  check(b.title === 'Error' && b.text === 'Alte IP entspricht neuer IP', `equal address (${b.text})`);
  await page.screenshot({ path: path.join(shots, 'ui_error_box.png') });
  await b.ok.click();
  // The adapter refuses a loopback address as its own: its status in the box, the page stays.
  await page.fill('#newip', '127.0.62.7');
  await page.click('#dochangeip');
  b = await box(page);
  check(b.title === 'Error' && b.text === '[10] J2534: Invalid Message',
        `loopback address refused by the adapter (${b.text})`);
  await b.ok.click();
  check(/setip_de\.html/.test(page.url()), 'still on the change-IP page');
  // An address it takes (a documentation address, only sent to the adapter as data; nothing
  // is sent to it): back to the main page.
  await page.fill('#newip', '192.0.2.7');
  await Promise.all([page.waitForURL(/index_de\.html/, { timeout: 15000 }),
                     page.click('#dochangeip')]);
  check((await page.inputValue('#ip')) === adapter, 'back on the main page with the old address');
  await Promise.all([page.waitForURL(/setip_de\.html/), page.click('#saveip')]);
  await Promise.all([page.waitForURL(/index_de\.html/), page.click('#cancel')]);

  // A second adapter already in its 0xFF01 boot loader over UDP, with an updater of its own
  // whose UDP end is bound to this test's address.
  const bootConfig = path.join(scratch, 'boot.json');
  fs.writeFileSync(bootConfig, JSON.stringify({ DeviceIp: bootAdapter }));
  const boot = await zkupdaterOn(bootConfig, bootAdapter);
  const bootPage = await context.newPage();
  await bootPage.goto(boot.start);
  await bootPage.click('#download');
  b = await box(bootPage);
  check(b.title === 'ZK Boot loader' && b.text === 'Loaded successfully',
        `boot-loader download (${b.title}: ${b.text})`);
  check((await bootPage.inputValue('#sn')) === 'ZK1234', 'ZK serial number from the boot loader');
  await b.ok.click();
  await unlocked(bootPage);
  await bootPage.click('#upload');
  b = await box(bootPage);
  check(b.title === 'ZK Boot loader' && b.text === 'Uploaded successfully',
        `boot-loader upload (${b.title}: ${b.text})`);
  check((await bootPage.textContent('#p2')) === '100', 'boot-loader upload at 100');
  await bootPage.screenshot({ path: path.join(shots, 'ui_boot_loader_result.png') });
  await b.ok.click();
  const bootVersion = firmwareVersion(bootAdapter);
  check(bootVersion === newFirmware, `boot-loader adapter runs the new firmware (${bootVersion})`);
  check((await stopped(boot.child)) === 0, 'second zkupdater ended with status 0');

  // A store that cannot be used: the question in the page; No ends the program with status 1.
  const brokenConfig = path.join(scratch, 'broken.json');
  fs.writeFileSync(brokenConfig, '{"DeviceIp": ');
  const broken = await zkupdaterOn(brokenConfig, '127.0.62.4');
  const askPage = await context.newPage();
  await askPage.goto(broken.start);
  b = await box(askPage);
  check(b.title === 'Error' && b.text === 'Invalid argument\nDo you want to continue?',
        `start-up question (${b.title}: ${b.text})`);
  await askPage.screenshot({ path: path.join(shots, 'ui_startup_question.png') });
  const brokenEnd = endExpected(broken.child);
  await b.no.click();
  check((await brokenEnd) === 1, 'No ends with status 1');
  check(fs.readFileSync(brokenConfig, 'utf8') === '{"DeviceIp": ', 'unusable store untouched');
} finally {
  await context.close();
  updaterEnd = stopped(updater);
  await stopped(sim);
  await stopped(bootSim);
  await stopped(updates);
}
check((await updaterEnd) === 0, 'zkupdater ended with status 0');
fs.rmSync(scratch, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
