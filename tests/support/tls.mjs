// TLS for the node-driven tests: certificates made by openssl at test time, and TLS fronts
// of a loopback service, as a TLS-terminating load balancer would stand before it. Used by
// the Linux network tests (tests/interop) and the Windows build's TLS tests under wine
// (tests/windows).

import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';

// Says which tool is missing, or undefined when all are on PATH.
export function missingTool(tools) {
  return tools.find((tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0);
}

function openssl(dir, ...args) {
  const r = spawnSync('openssl', args, { cwd: dir, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`openssl ${args.join(' ')}: ${r.stderr}`);
}

// A self-signed CA in DIR/NAME.pem (key in DIR/NAME.key); returns the certificate's path.
export function makeCa(dir, name, subject) {
  openssl(dir, 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', `${name}.key`, '-out', `${name}.pem`, '-days', '2', '-subj', `/CN=${subject}`);
  return path.join(dir, `${name}.pem`);
}

// A private CA in DIR/ca.pem (and DIR/cadir, hashed for SSL_CERT_DIR) and three leaves signed
// by it, each {cert, key}: `loopback` for 127.0.0.1, localhost and service.test (a name that
// tests put in a hosts file), `otherName` for another
// name, and `expired` for loopback but expired yesterday (valid for -1 days).
export function makeCertificates(dir) {
  makeCa(dir, 'ca', 'Brindle Test CA');
  const leaf = (name, altNames, days) => {
    openssl(dir, 'req', '-newkey', 'rsa:2048', '-nodes', '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', `/CN=${name}`);
    writeFileSync(path.join(dir, `${name}.ext`), `subjectAltName=${altNames}\n`);
    openssl(dir, 'x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', `${name}.pem`, '-days', days, '-extfile', `${name}.ext`);
    return { cert: readFileSync(path.join(dir, `${name}.pem`)), key: readFileSync(path.join(dir, `${name}.key`)) };
  };
  const certs = {
    loopback: leaf('loopback', 'IP:127.0.0.1,DNS:localhost,DNS:service.test', '2'),
    otherName: leaf('other', 'DNS:other.example', '2'),
    expired: leaf('expired', 'IP:127.0.0.1,DNS:localhost', '-1'),
  };
  // SSL_CERT_DIR holds certificates under their subject hash, as `openssl rehash` names them.
  const caDir = path.join(dir, 'cadir');
  mkdirSync(caDir);
  copyFileSync(path.join(dir, 'ca.pem'), path.join(caDir, 'ca.pem'));
  openssl(dir, 'rehash', caDir);
  return certs;
}

// Listens on a free port of 127.0.0.1 and resolves with it.
export function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

// Gives the server a stop() that closes it without waiting for idle keep-alives: its
// connections are tracked and destroyed.
export function tracked(server) {
  const sockets = new Set();
  const track = (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  };
  server.on('connection', track);
  server.on('secureConnection', track);
  server.stop = () =>
    new Promise((r) => {
      for (const s of sockets) s.destroy();
      server.close(() => r());
    });
  return server;
}

// Joins a client's connection to `port` on loopback, both ways.
export function joinTo(client, port) {
  const upstream = net.connect(port, '127.0.0.1');
  client.pipe(upstream).pipe(client);
  const end = () => {
    client.destroy();
    upstream.destroy();
  };
  client.on('error', end);
  upstream.on('error', end);
}

// A TLS front of the service listening on `target.port`: decrypts and passes the bytes on.
// `options` are those of tls.createServer (cert, key, versions). Resolves with {server, port}.
export async function tlsFront(target, options) {
  const server = tracked(tls.createServer(options, (client) => joinTo(client, target.port)));
  server.on('tlsClientError', () => {});
  return { server, port: await listen(server) };
}
