// The programs a browser test starts, owned by the test. Each runs in a process group of its own
// and is killed with that group on every way out of the test: its normal end, an exception,
// SIGINT, SIGTERM or SIGHUP; when node itself is killed, the kernel's parent-death signal
// (setpriv --pdeathsig) ends the program. A program that ends while the test still needs it
// fails the test at once, with its output.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const setpriv = fs.existsSync('/usr/bin/setpriv') ? '/usr/bin/setpriv' : null;
const keptOutput = 64 * 1024;  // the last bytes of each program's output shown on a failure
const running = new Set();
const all = [];

function killAll() {
  for (const child of running) {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  running.clear();
}

function showOutputs() {
  for (const child of all) {
    if (child.output.length) console.log(`--- output of ${child.name}:\n${child.output}`);
  }
}

process.on('exit', (code) => {
  killAll();
  if (code !== 0) showOutputs();
});
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
  process.on(signal, () => {
    console.log(`stopped by ${signal}`);
    process.exit(128 + number);
  });
}

function keep(child, text) {
  child.output = (child.output + text).slice(-keptOutput);
}

// Starts `program` with `args` and `env` on top of this process's environment. Resolves, with
// the program, once it has printed `count` lines on standard output (child.lines holds them).
// child.exited resolves with its exit code (null after a signal).
export async function started(program, args, env = {}, count = 1) {
  const [file, argv] = setpriv ? [setpriv, ['--pdeathsig', 'KILL', '--', program, ...args]]
                               : [program, args];
  const child = spawn(file, argv, { env: { ...process.env, ...env }, detached: true,
                                    stdio: ['ignore', 'pipe', 'pipe'] });
  child.name = `${path.basename(program)} ${args.join(' ')}`;
  child.output = '';
  child.lines = [];
  child.endExpected = false;
  running.add(child);
  all.push(child);
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => keep(child, text));
  let ready;
  const readyPromise = new Promise((resolve) => { ready = resolve; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    keep(child, `${line}\n`);
    if (child.lines.length < count) child.lines.push(line);
    if (child.lines.length === count) ready(child);
  });
  child.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      running.delete(child);
      if (!child.endExpected) {
        console.log(`FAILED: ${child.name} ended early (${signal ?? `exit status ${code}`})`);
        process.exit(1);
      }
      resolve(code);
    });
  });
  child.on('error', (error) => {
    console.log(`FAILED: cannot start ${child.name}: ${error.message}`);
    process.exit(1);
  });
  return readyPromise;
}

// The program may end from now on; resolves with its exit code when it has.
export function endExpected(child) {
  child.endExpected = true;
  return child.exited;
}

// Ends the program with SIGTERM; resolves with its exit code.
export function stopped(child) {
  const exited = endExpected(child);
  child.kill('SIGTERM');
  return exited;
}
