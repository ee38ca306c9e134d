// Test helpers for the sandbox's own tests: start server.mjs as a child process, and a
// minimal MCP client over raw HTTP (fetch) that shows every status, header and event.

import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export const serverPath = fileURLToPath(new URL('../server.mjs', import.meta.url));

// Starts the sandbox with the given options and resolves with {url, port, stop}. Rejects with
// the sandbox's standard error when it exits before it is listening.
export function startSandbox(args = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [serverPath, '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const onExit = (code, signal) => reject(new Error(`sandbox exited (${code ?? signal}) before listening:\n${err}`));
    child.on('exit', onExit);
    child.stderr.on('data', (d) => (err += d));
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^listening on (http:\/\/127\.0\.0\.1:(\d+))\n/.exec(out);
      if (!m) return;
      child.off('exit', onExit);
      resolve({
        url: m[1],
        port: +m[2],
        stdout: () => out,
        stderr: () => err,
        stop: () =>
          new Promise((r) => {
            if (child.exitCode !== null || child.signalCode !== null) return r();
            child.once('exit', () => r());
            child.kill('SIGTERM');
          }),
      });
    });
  });
}

// Splits an event-stream body into events ({event, data, id}) with the data lines joined.
export function parseEvents(text) {
  const events = [];
  let cur = {};
  for (const line of text.split('\n').map((l) => l.replace(/\r$/, ''))) {
    if (line === '') {
      if (Object.keys(cur).length) events.push(cur);
      cur = {};
      continue;
    }
    const i = line.indexOf(':');
    if (i === 0) continue;
    const field = line.slice(0, i);
    const value = line.slice(i + 1).replace(/^ /, '');
    if (field === 'data') cur.data = cur.data === undefined ? value : `${cur.data}\n${value}`;
    else cur[field] = value;
  }
  if (Object.keys(cur).length) events.push(cur);
  return events;
}

// A session against one endpoint. Records every message it received from the server that was
// not the answer it waited for (requests and notifications), and answers requests with
// `answer(message)` (default: {} for ping, no roots for roots/list, an error otherwise).
export class RawClient {
  constructor(url, { token, answer } = {}) {
    this.endpoint = `${url}/mcp`;
    this.token = token;
    this.sessionId = undefined;
    this.protocolVersion = undefined;
    this.nextId = 1;
    this.received = [];
    this.answer =
      answer ??
      ((m) =>
        m.method === 'ping'
          ? { result: {} }
          : m.method === 'roots/list'
            ? { result: { roots: [] } }
            : { error: { code: -32601, message: `client does not support ${m.method}` } });
  }

  headers(extra = {}) {
    const h = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...extra };
    if (this.token) h.Authorization = `Bearer ${this.token}`;
    if (this.sessionId) h['Mcp-Session-Id'] = this.sessionId;
    if (this.protocolVersion) h['Mcp-Protocol-Version'] = this.protocolVersion;
    return h;
  }

  async post(message) {
    const res = await fetch(this.endpoint, { method: 'POST', headers: this.headers(), body: JSON.stringify(message) });
    const sid = res.headers.get('mcp-session-id');
    if (sid && !this.sessionId) this.sessionId = sid;
    return res;
  }

  // Sends one request and returns {status, contentType, message, events, response}. Requests of
  // the server inside an answer stream are answered while it is read.
  async request(method, params) {
    const id = this.nextId++;
    const res = await this.post({ jsonrpc: '2.0', id, method, params });
    const contentType = (res.headers.get('content-type') ?? '').split(';')[0].trim();
    const out = { status: res.status, contentType, response: res, events: [], message: undefined };
    if (res.status < 200 || res.status > 299) {
      out.body = await res.text();
      return out;
    }
    if (contentType === 'application/json') {
      out.message = await res.json();
      return out;
    }
    // Read the stream incrementally, so that requests inside it are answered while the
    // server waits for them.
    const decoder = new TextDecoder();
    let buffer = '';
    for await (const chunk of res.body) {
      buffer += decoder.decode(chunk, { stream: true });
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const block = buffer.slice(0, end + 2);
        buffer = buffer.slice(end + 2);
        for (const ev of parseEvents(block)) {
          out.events.push(ev);
          if (!ev.data) continue;
          const msg = JSON.parse(ev.data);
          if (msg.id === id && msg.method === undefined) out.message = msg;
          else {
            this.received.push(msg);
            if (msg.method !== undefined && msg.id !== undefined) {
              const a = await this.post({ jsonrpc: '2.0', id: msg.id, ...this.answer(msg) });
              await a.text();
            }
          }
        }
      }
    }
    return out;
  }

  async notify(method, params = {}) {
    const res = await this.post({ jsonrpc: '2.0', method, params });
    await res.text();
    return res.status;
  }

  async initialize(capabilities = { roots: { listChanged: true } }) {
    const r = await this.request('initialize', {
      protocolVersion: '2025-11-25',
      clientInfo: { name: 'sandbox-test', version: '0' },
      capabilities,
    });
    this.protocolVersion = r.message.result.protocolVersion;
    await this.notify('notifications/initialized');
    return r;
  }

  async callTool(name, args = {}) {
    return this.request('tools/call', { name, arguments: args });
  }

  async close() {
    if (!this.sessionId) return undefined;
    const res = await fetch(this.endpoint, { method: 'DELETE', headers: this.headers() });
    await res.text();
    return res.status;
  }
}

export const modes = [
  { name: 'sessions, event streams', args: [] },
  { name: 'sessions, JSON answers', args: ['--json-response'] },
  { name: 'stateless, event streams', args: ['--stateless'] },
  { name: 'stateless, JSON answers', args: ['--stateless', '--json-response'] },
];

export function textOf(result) {
  return result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
}
