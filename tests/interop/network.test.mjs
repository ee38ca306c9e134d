// Interop tests of real networks: the built binary against the sandbox service behind TLS with
// certificates made at test time by openssl (tests/support/tls.mjs: a private CA, a
// certificate for another name, an expired one; here also a server that speaks only TLS 1.0),
// against a stand-in behind TLS that ends its connections after an answer, and through
// Debian's tinyproxy started here on a loopback port with a configuration written here.
//
//   node tests/interop/network.test.mjs --binary PATH
//
// openssl and tinyproxy come from scripts/setup.sh; without them the test fails at once and
// says which one is missing.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { Duplex } from 'node:stream';
import tls from 'node:tls';
import path from 'node:path';
import { deliveryFailure, expectFailure, runProgram } from '../support/program.mjs';
import { joinTo, listen, makeCertificates, missingTool, tlsFront, tracked } from '../support/tls.mjs';
import { requireSandboxPackages, sandboxDir } from '../support/sandbox.mjs';

const argv = process.argv.slice(2);
const binary = argv[argv.indexOf('--binary') + 1];
if (!argv.includes('--binary') || !existsSync(binary)) {
  process.stderr.write('usage: node tests/interop/network.test.mjs --binary PATH\n');
  process.exit(2);
}
const missing = missingTool(['openssl', 'tinyproxy']);
if (missing) {
  process.stderr.write(`interop: ${missing} is missing: run scripts/setup.sh\n`);
  process.exit(1);
}
requireSandboxPackages('interop');
const { startSandbox } = await import(path.join(sandboxDir, 'test/helpers.mjs'));
const { DEMO_API_TOKEN } = await import(path.join(sandboxDir, 'service.mjs'));

const work = mkdtempSync(path.join(tmpdir(), 'brindlecove-network-'));
const file = (name) => path.join(work, name);

// ---------------------------------------------------------------------------------------------
// Servers

// Passes bytes to `targetPort` and records everything that the client sent.
async function recordingRelay(targetPort) {
  const relay = { sent: '' };
  const server = tracked(
    net.createServer((client) => {
      client.on('data', (d) => (relay.sent += d.toString('latin1')));
      joinTo(client, targetPort);
    }),
  );
  relay.server = server;
  relay.port = await listen(server);
  return relay;
}

// An MCP stand-in behind TLS that ends each connection right after answering
// notifications/initialized, without "Connection: close": its answer, the TLS close_notify
// alert and the FIN leave together, as from a load balancer that closes after an answer.
// It counts the tools/call requests that reach it.
async function endsAfterInitialized(certificate) {
  let toolCalls = 0;
  const context = tls.createSecureContext(certificate);
  const app = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const session = { 'Mcp-Session-Id': 's1' };
      const json = { ...session, 'Content-Type': 'application/json' };
      if (req.method === 'DELETE') {
        res.writeHead(200, session).end();
      } else if (body.includes('"method":"initialize"')) {
        res.writeHead(200, json).end('{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25"}}');
      } else if (body.includes('"method":"tools/call"')) {
        toolCalls++;
        res.writeHead(200, json).end('{"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"ran"}]}}');
      } else {
        req.socket.holdUntilEnd();
        res.writeHead(202, session).end(() => req.socket.end());
      }
    });
  });
  // TLS over a stream of our own, which holds what TLS writes once asked to and hands it
  // to TCP in one piece with the FIN.
  const server = tracked(
    net.createServer((tcp) => {
      let held = null;
      const wire = new Duplex({
        read() {},
        write(chunk, _encoding, done) {
          if (held) held.push(chunk);
          else tcp.write(chunk);
          done();
        },
        final(done) {
          tcp.end(held ? Buffer.concat(held) : undefined);
          done();
        },
      });
      tcp.on('data', (d) => wire.push(d));
      tcp.on('end', () => wire.push(null));
      tcp.on('error', () => wire.destroy());
      const secure = new tls.TLSSocket(wire, { isServer: true, secureContext: context });
      secure.holdUntilEnd = () => (held = []);
      secure.on('error', () => {});
      app.emit('connection', secure);
    }),
  );
  return { server, port: await listen(server), toolCalls: () => toolCalls };
}

// A loopback port that refuses connections: taken from a listener that is closed again.
async function refusingPort() {
  const server = net.createServer();
  const port = await listen(server);
  await new Promise((r) => server.close(r));
  return port;
}

function waitForPort(port, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  return new Promise((resolve, reject) => {
    const attempt = () => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => {
        socket.destroy();
        resolve();
      });
      socket.once('error', () => {
        socket.destroy();
        if (Date.now() > deadline) reject(new Error(`nothing listens on ${port}`));
        else setTimeout(attempt, 100);
      });
    };
    attempt();
  });
}

// Debian's tinyproxy in the foreground with its default behaviour, on a free loopback port,
// logging every request line (LogLevel Info) to its standard error.
async function startTinyproxy(name, extraConfig = '') {
  for (let attempt = 0; ; attempt++) {
    const port = await refusingPort();
    const config = file(`${name}.conf`);
    writeFileSync(config, `Port ${port}\nListen 127.0.0.1\nTimeout 600\nLogLevel Info\nMaxClients 100\nAllow 127.0.0.1\n${extraConfig}`);
    const child = spawn('tinyproxy', ['-d', '-c', config], { stdio: ['ignore', 'pipe', 'pipe'] });
    let log = '';
    child.stdout.on('data', (d) => (log += d));
    child.stderr.on('data', (d) => (log += d));
    const exited = new Promise((r) => child.once('exit', r));
    try {
      await Promise.race([waitForPort(port, 20000), exited.then(() => Promise.reject(new Error(`tinyproxy exited:\n${log}`)))]);
    } catch (e) {
      child.kill('SIGKILL');
      if (attempt < 3) continue; // the port was taken meanwhile
      throw e;
    }
    return {
      port,
      url: `http://127.0.0.1:${port}`,
      log: () => log,
      stop: () => {
        if (child.exitCode === null) child.kill('SIGTERM');
        return exited;
      },
    };
  }
}

// ---------------------------------------------------------------------------------------------
// Running the binary

// Runs the binary with an environment of our own (no proxy or certificate variables unless
// given) without blocking the servers of this process.
function cli(origin, args, env = {}) {
  const base = {};
  for (const k of ['PATH', 'LANG', 'LC_ALL', 'TMPDIR', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
    if (process.env[k] !== undefined) base[k] = process.env[k];
  }
  return runProgram(binary, args, { ...base, HOME: work, BRINDLECOVE_URL: origin, ...env }, 90000);
}

async function requestLog(sandbox) {
  return (await fetch(`${sandbox.url}/sandbox/requests`)).json();
}

// ---------------------------------------------------------------------------------------------

describe('networks', { timeout: 600000 }, () => {
  let sandbox;
  let certs;
  const fronts = {};
  let fronted;

  before(async () => {
    certs = makeCertificates(work);
    sandbox = await startSandbox(['--record']);
    fronts.loopback = await tlsFront(sandbox, { ...certs.loopback, minVersion: 'TLSv1.2' });
    fronts.otherName = await tlsFront(sandbox, certs.otherName);
    fronts.expired = await tlsFront(sandbox, certs.expired);
    // OpenSSL 3 speaks TLS 1.0 only at security level 0.
    fronts.tls10 = await tlsFront(sandbox, { ...certs.loopback, minVersion: 'TLSv1', maxVersion: 'TLSv1', ciphers: 'DEFAULT@SECLEVEL=0' });
    fronted = (front) => `https://127.0.0.1:${front.port}`;
  });

  after(async () => {
    for (const front of Object.values(fronts)) await front.server.stop();
    await sandbox?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  describe('TLS', () => {
    it('refuses a certificate from a private CA until SSL_CERT_FILE or SSL_CERT_DIR trusts it', async () => {
      const origin = fronted(fronts.loopback);
      expectFailure(
        await cli(origin, ['about']),
        deliveryFailure('about', origin, 'certificate signed by an unknown authority (set SSL_CERT_FILE to trust a private CA)'),
      );
      for (const env of [{ SSL_CERT_FILE: file('ca.pem') }, { SSL_CERT_DIR: file('cadir') }]) {
        const run = await cli(origin, ['about'], env);
        assert.equal(run.stderr, '', JSON.stringify(env));
        assert.equal(run.code, 0);
        assert.match(run.stdout, /Brindle Cove/);
      }
    });

    it('describes certificates and servers it refuses', async () => {
      const trusted = { SSL_CERT_FILE: file('ca.pem') };
      const cases = [
        [fronts.otherName, 'certificate is not valid for 127.0.0.1 (it was issued for another name)'],
        [fronts.expired, "certificate has expired (or this computer's clock is wrong)"],
        [fronts.tls10, 'server offers only TLS older than 1.2 (TLS 1.2 or newer is required)'],
      ];
      for (const [front, description] of cases) {
        const origin = fronted(front);
        expectFailure(await cli(origin, ['about'], trusted), deliveryFailure('about', origin, description));
      }
      // The wrong scheme, both ways.
      const plainOnTls = `http://127.0.0.1:${fronts.loopback.port}`;
      expectFailure(
        await cli(plainOnTls, ['about'], trusted),
        deliveryFailure('about', plainOnTls, 'server closed the connection without answering (does it expect TLS? use an https:// address)'),
      );
      const tlsOnPlain = `https://127.0.0.1:${sandbox.port}`;
      expectFailure(
        await cli(tlsOnPlain, ['about'], trusted),
        deliveryFailure('about', tlsOnPlain, 'server does not speak TLS (is it a plain http:// address?)'),
      );
    });
  });

  describe('a service that ends the kept-alive connection', () => {
    // libcurl alone takes the waiting close_notify for a live connection and sends the next
    // request on it, where it is lost; tools/call may not be sent again, so every call failed.
    it('sends tools/call once, on a new connection, when the service ended the old one', async () => {
      const service = await endsAfterInitialized(certs.loopback);
      try {
        const origin = `https://127.0.0.1:${service.port}`;
        const failures = [];
        for (let i = 0; i < 20; i++) {
          const run = await cli(origin, ['about'], { SSL_CERT_FILE: file('ca.pem') });
          if (run.code !== 0 || run.stderr !== '') failures.push(`run ${i}: exit ${run.code}: ${run.stderr}`);
        }
        assert.deepEqual(failures, []);
        assert.equal(service.toolCalls(), 20, 'one tools/call per run');
      } finally {
        await service.server.stop();
      }
    });
  });

  describe('proxies', () => {
    let proxy;
    let guarded;
    before(async () => {
      proxy = await startTinyproxy('tinyproxy');
      guarded = await startTinyproxy('tinyproxy-auth', 'BasicAuth brindle s3cret-word\n');
    });
    after(async () => {
      await proxy?.stop();
      await guarded?.stop();
    });

    it('carries 100 calls in a row to an http:// origin, each tools/call sent once', async () => {
      const before = (await requestLog(sandbox)).length;
      const failures = [];
      for (let i = 0; i < 100; i++) {
        const run = await cli(sandbox.url, ['checklist'], { HTTP_PROXY: proxy.url, BRINDLECOVE_TOKEN: DEMO_API_TOKEN });
        if (run.code !== 0 || run.stderr !== '') failures.push(`run ${i}: exit ${run.code}: ${run.stderr}`);
      }
      assert.deepEqual(failures, []);
      const log = (await requestLog(sandbox)).slice(before);
      const calls = log.filter((entry) => entry.messages.includes('tools/call'));
      assert.equal(calls.length, 100);
      assert.equal(new Set(calls.map((entry) => entry.session)).size, 100, 'one tools/call per session');
      assert.equal(log.filter((entry) => entry.messages.includes('initialize')).length, 100);
      assert.match(proxy.log(), new RegExp(`Request \\(file descriptor \\d+\\): POST http://127\\.0\\.0\\.1:${sandbox.port}/mcp`));
    });

    it('tunnels an https:// origin through CONNECT without the proxy seeing the token', async () => {
      const relay = await recordingRelay(proxy.port);
      try {
        const origin = fronted(fronts.loopback);
        const run = await cli(origin, ['checklist'], {
          HTTPS_PROXY: `http://127.0.0.1:${relay.port}`,
          SSL_CERT_FILE: file('ca.pem'),
          BRINDLECOVE_TOKEN: DEMO_API_TOKEN,
        });
        assert.equal(run.stderr, '');
        assert.equal(run.code, 0);
        // One tunnel for the whole session, and nothing of it readable by the proxy.
        const connects = relay.sent.match(/CONNECT [^ ]+ HTTP\/1\.1\r\n/g) ?? [];
        assert.deepEqual(connects, [`CONNECT 127.0.0.1:${fronts.loopback.port} HTTP/1.1\r\n`]);
        assert.equal(relay.sent.includes(DEMO_API_TOKEN), false);
        assert.equal(relay.sent.includes('Authorization'), false);
        assert.match(proxy.log(), new RegExp(`Request \\(file descriptor \\d+\\): CONNECT 127\\.0\\.0\\.1:${fronts.loopback.port}`));

        // The same capture shows the token of a plain http:// call, which a proxy does see.
        relay.sent = '';
        const plain = await cli(sandbox.url, ['checklist'], { HTTP_PROXY: `http://127.0.0.1:${relay.port}`, BRINDLECOVE_TOKEN: DEMO_API_TOKEN });
        assert.equal(plain.code, 0, plain.stderr);
        assert.equal(relay.sent.includes(`Bearer ${DEMO_API_TOKEN}`), true);
      } finally {
        await relay.server.stop();
      }
    });

    it('says that a proxy wants authentication, and never shows the credentials given', async () => {
      const origin = fronted(fronts.loopback);
      const name = `127.0.0.1:${guarded.port}`;
      const wants = `proxy ${name} requires authentication (407 Proxy Authentication Required)`;
      const trusted = { SSL_CERT_FILE: file('ca.pem') };
      expectFailure(await cli(origin, ['about'], { ...trusted, HTTPS_PROXY: guarded.url }), deliveryFailure('about', origin, wants));
      // tinyproxy answers wrong credentials with 401.
      const wrong = await cli(origin, ['about'], { ...trusted, HTTPS_PROXY: `http://brindle:wrong-word@${name}` });
      expectFailure(wrong, deliveryFailure('about', origin, `proxy ${name} rejected the credentials (401 Unauthorized)`));
      expectFailure(await cli(sandbox.url, ['about'], { HTTP_PROXY: guarded.url }), deliveryFailure('about', sandbox.url, wants));
      const allowed = await cli(origin, ['about'], { ...trusted, HTTPS_PROXY: `http://brindle:s3cret-word@${name}` });
      assert.equal(allowed.stderr, '');
      assert.equal(allowed.code, 0);
    });

    it('names a proxy that refuses the connection, shows an untrusted certificate or old TLS', async () => {
      const origin = fronted(fronts.loopback);
      const trusted = { SSL_CERT_FILE: file('ca.pem') };
      const closed = await refusingPort();
      expectFailure(
        await cli(origin, ['about'], { ...trusted, HTTPS_PROXY: `http://user:s3cret-word@127.0.0.1:${closed}` }),
        deliveryFailure('about', origin, `proxy 127.0.0.1:${closed} refused the connection (is it running? check HTTPS_PROXY)`),
      );
      // An https:// proxy whose certificate nobody trusts: the TLS session with the proxy
      // fails before any CONNECT.
      const tlsProxy = await tlsFront({ port: proxy.port }, certs.loopback);
      try {
        expectFailure(
          await cli(origin, ['about'], { HTTPS_PROXY: `https://127.0.0.1:${tlsProxy.port}` }),
          deliveryFailure(
            'about',
            origin,
            `proxy 127.0.0.1:${tlsProxy.port}: certificate signed by an unknown authority (set SSL_CERT_FILE to trust a private CA)`,
          ),
        );
        // and one that speaks only TLS 1.0, trusted or not.
        const oldProxy = await tlsFront({ port: proxy.port }, { ...certs.loopback, minVersion: 'TLSv1', maxVersion: 'TLSv1', ciphers: 'DEFAULT@SECLEVEL=0' });
        try {
          expectFailure(
            await cli(origin, ['about'], { ...trusted, HTTPS_PROXY: `https://127.0.0.1:${oldProxy.port}` }),
            deliveryFailure('about', origin, `proxy 127.0.0.1:${oldProxy.port} offers only TLS older than 1.2 (TLS 1.2 or newer is required)`),
          );
        } finally {
          await oldProxy.server.stop();
        }
        // With its certificate trusted, an https:// proxy carries the call.
        const run = await cli(origin, ['about'], { ...trusted, HTTPS_PROXY: `https://127.0.0.1:${tlsProxy.port}` });
        assert.equal(run.stderr, '');
        assert.equal(run.code, 0);
      } finally {
        await tlsProxy.server.stop();
      }
      expectFailure(
        await cli(sandbox.url, ['about'], { HTTP_PROXY: 'http://user:s3cret-word@[bad:3128' }),
        deliveryFailure('about', sandbox.url, 'invalid proxy address "http://***@[bad:3128" (check HTTP_PROXY)'),
      );
    });
  });
});
