// zkupdater's ten pages in headless Chromium: every text of each page's language is visible,
// the values of the state are shown literally, the page fits the 560 x 360 window; a
// screenshot of each page is written.
//
//   node pages.mjs <zkupdater> <node_modules folder> <screenshot folder>
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launchChromium } from './chromium.mjs';
import { started, stopped } from './processes.mjs';

const [zkupdater, modules, shots] = process.argv.slice(2);
const { chromium } = createRequire(path.join(path.resolve(modules), 'index.js'))('playwright-core');

const texts = {
  en: ['Language:', 'Debug', 'Directory for LOG:', 'Change IP in adapter', 'Get firmware',
       'Update firmware on the device', 'New IP:', 'Set', 'Cancel',
       'You can set a new IP address in the Zentrik scanner of the first version only (in a metal black case).'],
  da: ['Sprog:', 'Fejlfinde', 'Vejviser til LOG:', 'Installer IP i adapteren', 'Få firmware',
       'Opdater firmware på enheden', 'Ny IP:', 'Sæt', 'Afbestille',
       'Du kan kun indstille en ny IP-adresse i den første version af Zentrik-scanneren (i et metallisk sort kabinet).'],
  de: ['Sprache:', 'Debuggen', 'Verzeichnis für LOG-Dateien:', 'Ändernung IP im Adapter',
       'Firmware herunterladen', 'Aktualisieren Sie die Firmware im Adapter', 'Neue IP:', 'Einstellen',
       'Stornieren',
       'Sie können eine neue IP-Adresse nur in der ersten Version des Zentrik-Scanners (in einem schwarzen Metallgehäuse) festlegen.'],
  el: ['Γλώσσα:', 'Debug', 'Κατάλογος αρχείων LOG:', 'Change IP in adapter',
       'Λήψη του υλικολογισμικού', 'Ενημερώστε το υλικολογισμικό στη συσκευή', 'Νέο ip:', 'Ρύθμιση',
       'Ακύρωση',
       'Μπορείτε να ορίσετε μια νέα διεύθυνση IP στον σαρωτή Zentrik της πρώτης έκδοσης μόνο (σε μεταλλική θήκη).'],
  ru: ['Язык:', 'Отладка', 'Каталог для ЛОГ файлов:', 'Изменить IP в адаптере',
       'Скачать микропрограмму', 'Обновить микропрограмму в адаптере', 'Новый IP:', 'Установить',
       'Отмена',
       'Установить новый IP адрес можно только в сканере Zentrik первой версии (в металлическом черном корпусе).'],
};
// Which texts each page shows: the first six on the main page, the last four on the set-IP page.
const pageTexts = { index: [0, 1, 2, 3, 4, 5], setip: [6, 7, 8, 9] };
const common = { index: ['IP:', 'SN:', '...'], setip: [] };

// A stored address with markup characters: the page must show it as typed.
const deviceIp = '127.0.13.1"><b>x</b>&';
const logDir = "/var/log/zk's logs";

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log(`FAILED: ${what}`);
  }
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zk_browser_'));
const config = path.join(scratch, 'zentrik.json');
fs.writeFileSync(config, JSON.stringify({ DeviceIp: deviceIp, LogsDirectory: logDir, Debug: 1 }));
fs.mkdirSync(shots, { recursive: true });

const updater = await started(zkupdater, [], { ZENTRIK_PASSTHRU_CONFIG: config,
                                               ZKUPDATER_BROWSER: 'none' });
const firstLine = updater.lines[0];
let exited;
const base = new URL(firstLine).origin;

const context = await launchChromium(chromium, path.join(scratch, 'profile'));
try {
  const page = context.pages()[0] ?? (await context.newPage());
  // The start address sets the session cookie that every later page request needs.
  check((await page.goto(firstLine)).status() === 200, 'start address answered');
  for (const kind of ['index', 'setip']) {
    for (const lng of ['da', 'de', 'el', 'en', 'ru']) {
      const name = `${kind}_${lng}.html`;
      const response = await page.goto(`${base}/${name}`);
      check(response.status() === 200, `${name}: status ${response.status()}`);
      check((await page.title()) === 'ZK Boot loader', `${name}: title`);
      const wanted = [...pageTexts[kind].map((i) => texts[lng][i]), ...common[kind]];
      for (const text of wanted) {
        const visible = await page.getByText(text, { exact: true }).first().isVisible();
        check(visible, `${name}: "${text}" visible`);
      }
      if (kind === 'index') {
        check((await page.inputValue('#lng')) === lng, `${name}: ${lng} selected`);
        check((await page.inputValue('#ip')) === deviceIp, `${name}: address shown literally`);
        check((await page.inputValue('#logdir')) === logDir, `${name}: log directory`);
        check(await page.isChecked('#debug'), `${name}: debug ticked`);
        check((await page.locator('b').count()) === 0, `${name}: no markup from the address`);
        check((await page.getAttribute('#p1', 'max')) === '100', `${name}: progress bar`);
      } else {
        check((await page.inputValue('#newip')) === '', `${name}: new address empty`);
      }
      const size = await page.evaluate(() => [document.documentElement.scrollWidth,
                                              document.documentElement.scrollHeight]);
      check(size[0] <= 560 && size[1] <= 360, `${name}: fits 560 x 360 (${size})`);
      await page.screenshot({ path: path.join(shots, `${kind}_${lng}.png`) });
    }
  }
} finally {
  await context.close();
  exited = stopped(updater);
}
check((await exited) === 0, 'zkupdater ended with status 0');
// The page names set the language, and it was stored.
check(JSON.parse(fs.readFileSync(config, 'utf8')).lng === 'ru', 'last language stored');
fs.rmSync(scratch, { recursive: true, force: true });

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
