// brindlecove.exe under wine over HTTPS: the sandbox service behind a TLS front whose
// certificate comes from a private CA made at test time. Wine's Schannel checks no
// certificate of its own accord; given SSL_CERT_FILE, libcurl checks the server's chain
// against the CAs of that file alone, and the program must trust that CA, refuse others, and
// say why in the same words as on Linux.
//
//   node tests/windows/tls.test.mjs --wine WINE --exe brindlecove.exe
//
// Run by scripts/test-windows.sh, which sets up the wine prefix and keeps a wine server up.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { deliveryFailure, expectFailure, runProgram } from '../support/program.mjs';
import { makeCa, makeCertificates, missingTool, tlsFront } from '../support/tls.mjs';
import { requireSandboxPackages, sandboxDir } from '../support/sandbox.mjs';

const argv = process.argv.slice(2);
const option = (name) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : undefined);
const wine = option('--wine');
const exe = option('--exe');
if (!wine || !exe || !existsSync(exe)) {
  process.stderr.write('usage: node tests/windows/tls.test.mjs --wine WINE --exe brindlecove.exe\n');
  process.exit(2);
}
const missing = missingTool(['openssl', 'winepath']);
if (missing) {
  process.stderr.write(`windows tls: ${missing} is missing: run scripts/setup.sh\n`);
  process.exit(1);
}
requireSandboxPackages('windows tls');
const { startSandbox } = await import(path.join(sandboxDir, 'test/helpers.mjs'));
const { DEMO_API_TOKEN } = await import(path.join(sandboxDir, 'service.mjs'));

const work = mkdtempSync(path.join(tmpdir(), 'brindlecove-windows-tls-'));

// The Windows name of a file here, as a Windows user would give it (Z:\tmp\...).
function windowsPath(file) {
  const r = spawnSync('winepath', ['-w', file], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`winepath -w ${file}: ${r.stderr}`);
  return r.stdout.trim();
}

// Variables that would steer the run elsewhere; Windows matches their names in any case.
const steering = /^(https?_proxy|all_proxy|no_proxy|ssl_cert_file|ssl_cert_dir|brindlecove_url|brindlecove_token)$/i;

// Runs the exe under wine with this process's environment (the wine prefix) less the
// variables above, plus `env`. Wine starts slowly on a busy machine: a run is given minutes.
function cli(origin, args, env = {}) {
  const inherited = Object.fromEntries(Object.entries(process.env).filter(([name]) => !steering.test(name)));
  return runProgram(wine, [exe, ...args], { ...inherited, BRINDLECOVE_URL: origin, ...env }, 300000);
}

describe('TLS under wine', { timeout: 1800000 }, () => {
  let sandbox;
  const fronts = {};
  const origin = (front) => `https://localhost:${front.port}`;
  let trusted;
  let stranger;

  before(async () => {
    const certs = makeCertificates(work);
    trusted = { SSL_CERT_FILE: windowsPath(path.join(work, 'ca.pem')) };
    stranger = { SSL_CERT_FILE: windowsPath(makeCa(work, 'stranger', 'Stranger CA')) };
    sandbox = await startSandbox();
    fronts.loopback = await tlsFront(sandbox, { ...certs.loopback, minVersion: 'TLSv1.2' });
    fronts.otherName = await tlsFront(sandbox, certs.otherName);
    fronts.expired = await tlsFront(sandbox, certs.expired);
  });

  after(async () => {
    for (const front of Object.values(fronts)) await front.server.stop();
    await sandbox?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  it('trusts the CA of SSL_CERT_FILE', async () => {
    const about = await cli(origin(fronts.loopback), ['about'], trusted);
    assert.deepEqual({ code: about.code, stderr: about.stderr }, { code: 0, stderr: '' });
    assert.match(about.stdout, /Brindle Cove/);

    const call = await cli(origin(fronts.loopback), ['--json', 'checklist'], { ...trusted, BRINDLECOVE_TOKEN: DEMO_API_TOKEN });
    assert.deepEqual({ code: call.code, stderr: call.stderr }, { code: 0, stderr: '' });
    assert.doesNotThrow(() => JSON.parse(call.stdout), call.stdout);
  });

  // Beyond 260 characters Windows' ANSI file functions, through which libcurl would open
  // the file, give up; the program reads it itself.
  it('trusts the CA of an SSL_CERT_FILE whose path is longer than 260 characters', async () => {
    const deep = path.join(work, ...['a', 'b', 'c', 'd', 'e'].map((c) => c.repeat(60)));
    mkdirSync(deep, { recursive: true });
    copyFileSync(path.join(work, 'ca.pem'), path.join(deep, 'ca.pem'));
    // Written out by hand: winepath cuts its answer at 260 characters.
    const file = `Z:${path.join(deep, 'ca.pem').replaceAll('/', '\\')}`;
    assert.ok(file.length > 300, file);
    const about = await cli(origin(fronts.loopback), ['about'], { SSL_CERT_FILE: file });
    assert.deepEqual({ code: about.code, stderr: about.stderr }, { code: 0, stderr: '' });
  });

  it('refuses certificates as on Linux, in the same words', async () => {
    const cases = [
      [fronts.loopback, stranger, 'certificate signed by an unknown authority (set SSL_CERT_FILE to trust a private CA)'],
      [fronts.otherName, trusted, 'certificate is not valid for localhost (it was issued for another name)'],
      [fronts.expired, trusted, "certificate has expired (or this computer's clock is wrong)"],
    ];
    for (const [front, env, description] of cases) {
      const run = await cli(origin(front), ['about'], env);
      expectFailure(run, deliveryFailure('about', origin(front), description));
    }
  });
});
