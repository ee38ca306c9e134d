// The Linux executable is one static file that runs on systems other than the one that built
// it: it is checked as an ELF file, then run in two roots through chroot against the sandbox
// service behind TLS (certificates made here by openssl):
//   - a Debian 11 root (debootstrap's minbase: glibc 2.31, no libcurl), with the test's CA in
//     that system's own bundle and no SSL_CERT_FILE;
//   - empty roots that hold only the program, /etc/hosts and a CA bundle (or none), showing
//     that names resolve without the system's resolver modules and where CA bundles are found.
//
//   node tests/system/portable.test.mjs --binary PATH --golden DIR
//
// chroot needs root. The Debian 11 root is made once and cached (tests/support/debian11_root.sh);
// those cases are skipped, saying why, only when the Debian archive cannot be reached.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { deliveryFailure, expectFailure, runProgram } from '../support/program.mjs';
import { makeCertificates, missingTool, tlsFront } from '../support/tls.mjs';
import { requireSandboxPackages, sandboxDir } from '../support/sandbox.mjs';

const argv = process.argv.slice(2);
const option = (name) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : undefined);
const binary = option('--binary');
const golden = option('--golden');
if (!binary || !existsSync(binary) || !golden) {
  process.stderr.write('usage: node tests/system/portable.test.mjs --binary PATH --golden DIR\n');
  process.exit(2);
}
const missing = missingTool(['openssl', 'readelf', 'chroot']);
if (missing) {
  process.stderr.write(`portable: ${missing} is missing: run scripts/setup.sh\n`);
  process.exit(1);
}
requireSandboxPackages('portable');
const { startSandbox } = await import(path.join(sandboxDir, 'test/helpers.mjs'));
const { DEMO_API_TOKEN } = await import(path.join(sandboxDir, 'service.mjs'));

const notRoot = process.getuid() !== 0 && 'chroot needs root';
// The program's environment is exactly the test's, without PATH, so chroot is named in full.
const chroot = spawnSync('sh', ['-c', 'command -v chroot'], { encoding: 'utf8' }).stdout.trim();
const work = mkdtempSync(path.join(tmpdir(), 'brindlecove-portable-'));
const here = path.dirname(fileURLToPath(import.meta.url));

// The cached Debian 11 root, or the reason it cannot be had.
function debian11Root() {
  const r = spawnSync('bash', [path.join(here, '../support/debian11_root.sh')], { encoding: 'utf8' });
  if (r.status === 0) return { root: r.stdout.trim() };
  if (r.status === 3) return { skip: `the Debian archive cannot be reached to make a Debian 11 root:\n${r.stderr}` };
  throw new Error(`debian11_root.sh failed (${r.status}):\n${r.stderr}`);
}

// A root of just the program (at /brindlecove), /etc/hosts and the CA bundles at `bundles`.
function emptyRoot(name, bundles) {
  const root = path.join(work, name);
  mkdirSync(path.join(root, 'etc'), { recursive: true });
  writeFileSync(path.join(root, 'etc/hosts'), '127.0.0.1 localhost\n127.0.0.1 service.test\n');
  for (const bundle of bundles) {
    mkdirSync(path.dirname(path.join(root, bundle)), { recursive: true });
    copyFileSync(path.join(work, 'ca.pem'), path.join(root, bundle));
  }
  copyFileSync(binary, path.join(root, 'brindlecove'));
  return root;
}

// Runs the program inside `root` with exactly `env` (and a HOME with no saved login).
function runIn(root, args, env = {}) {
  return runProgram(chroot, [root, '/brindlecove', ...args], { HOME: '/home/nobody', ...env }, 60000);
}

function expectSuccess(run, what) {
  assert.deepEqual({ code: run.code, stderr: run.stderr }, { code: 0, stderr: '' }, what);
}

describe('the static Linux executable', { timeout: 600000 }, () => {
  let sandbox;
  let front;
  const origin = (host) => `https://${host}:${front.port}`;

  before(async () => {
    const certs = makeCertificates(work);
    sandbox = await startSandbox();
    front = await tlsFront(sandbox, { ...certs.loopback, minVersion: 'TLSv1.2' });
  });

  after(async () => {
    await front?.server.stop();
    await sandbox?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  it('is statically linked: no program interpreter and no shared libraries', () => {
    const headers = spawnSync('readelf', ['-l', '-d', binary], { encoding: 'utf8' });
    assert.equal(headers.status, 0, headers.stderr);
    assert.doesNotMatch(headers.stdout, /INTERP|Requesting program interpreter/);
    assert.doesNotMatch(headers.stdout, /\(NEEDED\)/);
    assert.match(headers.stdout, /There is no dynamic section in this file/);
  });

  describe('in an empty root', { skip: notRoot }, () => {
    it('reaches the service over TLS by a name from /etc/hosts, by localhost and by address', async () => {
      const root = emptyRoot('empty', ['/etc/ssl/certs/ca-certificates.crt']);
      for (const host of ['service.test', 'localhost', '127.0.0.1']) {
        const run = await runIn(root, ['about'], { BRINDLECOVE_URL: origin(host) });
        expectSuccess(run, host);
        assert.match(run.stdout, /Brindle Cove/, host);
      }
    });

    it('finds a CA bundle at the place Fedora and RHEL keep it', async () => {
      const root = emptyRoot('rhel', ['/etc/pki/tls/certs/ca-bundle.crt']);
      const run = await runIn(root, ['about'], { BRINDLECOVE_URL: origin('service.test') });
      expectSuccess(run, 'RHEL bundle');
    });

    it('says at once that no CA certificates were found, naming SSL_CERT_FILE', async () => {
      const root = emptyRoot('bare', []);
      const url = origin('service.test');
      expectFailure(
        await runIn(root, ['about'], { BRINDLECOVE_URL: url }),
        deliveryFailure('about', url, 'no trusted CA certificates found on this system (set SSL_CERT_FILE to a file of PEM CA certificates)'),
      );
      // The variable is the way out.
      const trusted = emptyRoot('bare-with-variable', ['/opt/ca.pem']);
      expectSuccess(await runIn(trusted, ['about'], { BRINDLECOVE_URL: url, SSL_CERT_FILE: '/opt/ca.pem' }), 'SSL_CERT_FILE');
    });

    it('starts help, version and usage errors without any system file', async () => {
      const root = emptyRoot('nothing', []);
      rmSync(path.join(root, 'etc'), { recursive: true });
      const help = await runIn(root, ['help'], {});
      expectSuccess(help, 'help');
      assert.equal(help.stdout, readFileSync(path.join(golden, 'help.txt'), 'utf8'));
      expectSuccess(await runIn(root, ['version'], {}), 'version');
      assert.equal((await runIn(root, ['no-such-command'], {})).code, 2);
    });
  });

  describe('in a Debian 11 root', { skip: notRoot }, () => {
    let root;
    let skipReason;

    before(() => {
      const made = debian11Root();
      if (made.skip) {
        skipReason = made.skip;
        return;
      }
      // A copy, so the cached root stays as debootstrap made it.
      root = path.join(work, 'debian11');
      const copied = spawnSync('cp', ['-a', made.root, root], { encoding: 'utf8' });
      assert.equal(copied.status, 0, copied.stderr);
      mkdirSync(path.join(root, 'etc/ssl/certs'), { recursive: true });
      copyFileSync(path.join(work, 'ca.pem'), path.join(root, 'etc/ssl/certs/ca-certificates.crt'));
      writeFileSync(path.join(root, 'etc/hosts'), '127.0.0.1 localhost\n127.0.0.1 service.test\n');
      copyFileSync(binary, path.join(root, 'brindlecove'));
    });

    it('has the old C library and no libcurl', (t) => {
      if (skipReason) return t.skip(skipReason);
      const libc = spawnSync('chroot', [root, '/usr/bin/ldd', '--version'], { encoding: 'utf8' });
      assert.match(libc.stdout, /2\.31/);
      const curl = spawnSync('chroot', [root, '/bin/sh', '-c', 'ls /usr/lib/*/libcurl* 2>/dev/null'], { encoding: 'utf8' });
      assert.equal(curl.stdout, '');
    });

    it('runs version and help', async (t) => {
      if (skipReason) return t.skip(skipReason);
      const version = await runIn(root, ['version']);
      expectSuccess(version, 'version');
      assert.equal(version.stdout, spawnSync(binary, ['version'], { encoding: 'utf8' }).stdout);
      const help = await runIn(root, ['help']);
      expectSuccess(help, 'help');
      assert.equal(help.stdout, readFileSync(path.join(golden, 'help.txt'), 'utf8'));
    });

    it('calls the service over TLS trusting the system bundle: about, --json checklist, login', async (t) => {
      if (skipReason) return t.skip(skipReason);
      const url = origin('service.test');
      const about = await runIn(root, ['about'], { BRINDLECOVE_URL: url });
      expectSuccess(about, 'about');
      assert.match(about.stdout, /Brindle Cove/);

      const checklist = await runIn(root, ['--json', 'checklist'], { BRINDLECOVE_URL: url, BRINDLECOVE_TOKEN: DEMO_API_TOKEN });
      expectSuccess(checklist, 'checklist');
      const envelope = JSON.parse(checklist.stdout);
      assert.notEqual(envelope.isError, true);
      assert.match(envelope.content[0].text, /checklist/i);

      const login = await runIn(root, ['login', DEMO_API_TOKEN], { BRINDLECOVE_URL: url, HOME: '/root' });
      expectSuccess(login, 'login');
      const saved = JSON.parse(readFileSync(path.join(root, 'root/.config/brindlecove/config.json'), 'utf8'));
      assert.deepEqual(saved, { token: DEMO_API_TOKEN });
    });
  });
});
