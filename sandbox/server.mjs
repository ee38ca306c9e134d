#!/usr/bin/env node
// A local stand-in of the Brindle Cove service: the fourteen tools of service.mjs on an MCP
// endpoint (/mcp, streamable HTTP) built with the official MCP TypeScript SDK.
//
//   node sandbox/server.mjs [--port N] [--stateless] [--json-response]
//                           [--server-requests] [--record] [--today YYYY-MM-DD] [--delay-ms N]
//
// Prints "listening on http://127.0.0.1:PORT" on standard output once it accepts connections.
// README.md describes the options, the seeded tokens and the test hooks.

import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import {
  EmptyResultSchema,
  ListRootsResultSchema,
  CreateMessageResultSchema,
  ElicitResultSchema,
  McpError,
  ErrorCode,
} from '@modelcontextprotocol/sdk/types.js';
import { z } from 'zod';
import { Service, tools, tokenTools } from './service.mjs';

const usage =
  'usage: node sandbox/server.mjs [--port N] [--stateless] [--json-response] [--server-requests] [--record] [--today YYYY-MM-DD] [--delay-ms N]';

export function parseOptions(argv) {
  const opts = { port: 0, stateless: false, jsonResponse: false, serverRequests: false, record: false, today: undefined, delayMs: 0 };
  for (let i = 0; i < argv.length; i++) {
    const [name, attached] = argv[i].split(/=(.*)/s, 2);
    const value = () => {
      if (attached !== undefined) return attached;
      if (i + 1 >= argv.length) throw new Error(`${name} needs a value`);
      return argv[++i];
    };
    switch (name) {
      case '--port': {
        const v = value();
        if (!/^\d+$/.test(v) || +v > 65535) throw new Error(`--port must be a number from 0 to 65535, got ${JSON.stringify(v)}`);
        opts.port = +v;
        break;
      }
      case '--stateless':
        opts.stateless = true;
        break;
      case '--json-response':
        opts.jsonResponse = true;
        break;
      case '--server-requests':
        opts.serverRequests = true;
        break;
      case '--record':
        opts.record = true;
        break;
      case '--today':
        opts.today = value();
        break;
      case '--delay-ms': {
        const v = value();
        if (!/^\d+$/.test(v)) throw new Error(`--delay-ms must be a number of milliseconds, got ${JSON.stringify(v)}`);
        opts.delayMs = +v;
        break;
      }
      case '-h':
      case '--help':
        throw new Error(usage);
      default:
        throw new Error(`unknown option ${JSON.stringify(argv[i])}\n${usage}`);
    }
  }
  return opts;
}

const version = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).version;

// The question of `ask` that makes the tool send requests to the client inside its answer
// stream before it answers, and what each sends.
const triggers = {
  'ping me': ['ping', 'roots/list'],
  'sample me': ['sampling/createMessage'],
  'elicit me': ['elicitation/create'],
};

const serverRequests = {
  ping: { request: { method: 'ping' }, schema: EmptyResultSchema },
  'roots/list': { request: { method: 'roots/list' }, schema: ListRootsResultSchema },
  'sampling/createMessage': {
    request: {
      method: 'sampling/createMessage',
      params: { messages: [{ role: 'user', content: { type: 'text', text: 'Say hello.' } }], maxTokens: 20 },
    },
    schema: CreateMessageResultSchema,
  },
  'elicitation/create': {
    request: {
      method: 'elicitation/create',
      params: { message: 'Which site?', requestedSchema: { type: 'object', properties: { site: { type: 'string' } } } },
    },
    schema: ElicitResultSchema,
  },
};

// How long the sandbox waits for the client to answer one of its requests.
const serverRequestTimeoutMs = 15000;

// Sends the named requests to the client, related to the tool call being handled so that they
// travel inside its answer stream, one after the other. Returns one line per request.
async function sendServerRequests(methods, extra) {
  const lines = [];
  await extra.sendNotification({
    method: 'notifications/message',
    params: { level: 'info', logger: 'sandbox', data: `about to send ${methods.join(' and ')}` },
  });
  for (const method of methods) {
    const { request, schema } = serverRequests[method];
    try {
      const result = await extra.sendRequest(request, schema, { timeout: serverRequestTimeoutMs });
      if (method === 'roots/list') lines.push(`${method}: answered with ${result.roots.length} root${result.roots.length === 1 ? '' : 's'}`);
      else lines.push(`${method}: answered`);
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      if (err instanceof McpError && err.code !== ErrorCode.RequestTimeout) {
        // The client answered with a JSON-RPC error; show its code and message as sent.
        lines.push(`${method}: error ${err.code}: ${message.replace(/^MCP error -?\d+: /, '')}`);
      } else {
        lines.push(`${method}: failed: ${message}`);
      }
    }
  }
  return lines;
}

function inputSchemaFor(tool) {
  const shape = {};
  for (const [key, kind] of Object.entries(tool.args)) {
    shape[key] = kind === 'boolean' ? z.boolean().optional() : kind === 'object' ? z.record(z.string(), z.unknown()).optional() : z.string().optional();
  }
  // Arguments the tool does not take reach the service, which names them in its error.
  return z.object(shape).passthrough();
}

// One MCP server over the shared service: a fresh one per session (or per request when
// stateless), as the SDK's transports expect.
function createMcpServer(service, opts) {
  const server = new McpServer(
    { name: 'brindlecove-sandbox', title: 'Brindle Cove (sandbox)', version },
    {
      capabilities: { logging: {} },
      instructions:
        'Local sandbox of the Brindle Cove publisher service. Start with about; apply returns an application token (ap_...).',
    },
  );
  for (const tool of tools) {
    server.registerTool(tool.name, { description: tool.description, inputSchema: inputSchemaFor(tool) }, async (args, extra) => {
      const token = extra.authInfo?.token ?? '';
      // A slow service, for what the client shows while it waits.
      if (opts.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, opts.delayMs));
      const trigger = tool.name === 'ask' && typeof args.question === 'string' ? triggers[args.question.trim().toLowerCase()] : undefined;
      const methods = trigger ?? (opts.serverRequests ? ['ping', 'roots/list'] : undefined);
      let lines;
      if (methods) {
        if (opts.jsonResponse) {
          // A JSON answer has no stream to carry requests to the client.
          lines = [`not sent: ${methods.join(' and ')} (JSON answers carry no requests to the client; start the sandbox without --json-response)`];
        } else {
          lines = await sendServerRequests(methods, extra);
        }
      }
      if (trigger) {
        const roots = server.server.getClientCapabilities()?.roots;
        const declared = opts.stateless ? 'unknown (stateless)' : roots ? `yes${roots.listChanged ? ', with list changes' : ''}` : 'no';
        return {
          content: [{ type: 'text', text: ['pong', ...lines, `client declared roots: ${declared}`].join('\n') }],
          structuredContent: { sent: methods, outcomes: lines },
        };
      }
      return service.call(tool.name, args, token);
    });
  }
  return server;
}

function bearerToken(req) {
  const header = req.headers.authorization;
  if (typeof header !== 'string') return '';
  const m = /^Bearer[ \t]+(.*)$/i.exec(header);
  return m ? m[1].trim() : '';
}

function sendJson(res, status, body, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
  res.end(JSON.stringify(body));
}

function rpcError(res, status, code, message, id = null, headers = {}) {
  sendJson(res, status, { jsonrpc: '2.0', id, error: { code, message } }, headers);
}

function readBody(req, limit = 4 * 1024 * 1024) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > limit) {
        reject(new Error('request body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function messagesOf(body) {
  return (Array.isArray(body) ? body : [body]).filter((m) => m && typeof m === 'object');
}

function isResponse(m) {
  return m.method === undefined && m.id !== undefined && ('result' in m || 'error' in m);
}

export function startServer(opts) {
  const service = new Service({ today: opts.today });
  const sessions = new Map(); // session id → transport (session mode)
  // Stateless mode: requests that an in-flight tool call sent to the client, by JSON-RPC id,
  // so that the client's answer, which arrives in a POST of its own, reaches that call.
  const pending = new Map(); // id → [transport]
  const log = []; // with --record: one entry per HTTP request to /mcp

  function record(req, res, body) {
    if (!opts.record) return;
    const entry = {
      http: req.method,
      messages: messagesOf(body).map((m) => (m.method ? m.method : isResponse(m) ? 'response' : '?')),
      tool: messagesOf(body).find((m) => m.method === 'tools/call')?.params?.name ?? null,
      authorization: req.headers.authorization ?? null,
      session: req.headers['mcp-session-id'] ?? null,
      protocol_version: req.headers['mcp-protocol-version'] ?? null,
      status: null,
    };
    log.push(entry);
    res.on('finish', () => (entry.status = res.statusCode));
  }

  function trackServerRequests(transport) {
    const send = transport.send.bind(transport);
    const mine = new Set();
    transport.send = async (message, options) => {
      if (message.method !== undefined && message.id !== undefined) {
        mine.add(message.id);
        pending.set(message.id, [...(pending.get(message.id) ?? []), transport]);
      }
      return send(message, options);
    };
    return () => {
      for (const id of mine) {
        const left = (pending.get(id) ?? []).filter((t) => t !== transport);
        if (left.length) pending.set(id, left);
        else pending.delete(id);
      }
    };
  }

  async function handleStateless(req, res, body) {
    const messages = messagesOf(body);
    if (req.method === 'POST' && messages.length > 0 && messages.every(isResponse)) {
      // Answers to requests of a tool call that is still running: hand them to its transport.
      for (const m of messages) {
        const waiting = pending.get(m.id);
        if (waiting?.length) waiting[waiting.length - 1].onmessage?.(m);
      }
      res.writeHead(202).end();
      return;
    }
    if (req.method !== 'POST') {
      res.writeHead(405, { Allow: 'POST', 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32000, message: 'Method not allowed: this server is stateless' } }));
      return;
    }
    const server = createMcpServer(service, opts);
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: opts.jsonResponse });
    const untrack = trackServerRequests(transport);
    res.on('close', () => {
      untrack();
      transport.close();
      server.close();
    });
    await server.connect(transport);
    await transport.handleRequest(req, res, body);
  }

  async function handleSession(req, res, body) {
    const id = req.headers['mcp-session-id'];
    if (typeof id === 'string' && id !== '') {
      const transport = sessions.get(id);
      if (!transport) {
        rpcError(res, 404, -32001, 'Session not found');
        return;
      }
      await transport.handleRequest(req, res, body);
      return;
    }
    const isInitialize = req.method === 'POST' && messagesOf(body).some((m) => m.method === 'initialize');
    if (!isInitialize) {
      rpcError(res, 400, -32000, 'Bad Request: no session id; send initialize first');
      return;
    }
    const server = createMcpServer(service, opts);
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: opts.jsonResponse,
      onsessioninitialized: (sid) => sessions.set(sid, transport),
      onsessionclosed: (sid) => sessions.delete(sid),
    });
    transport.onclose = () => {
      if (transport.sessionId) sessions.delete(transport.sessionId);
      server.close();
    };
    await server.connect(transport);
    await transport.handleRequest(req, res, body);
  }

  const httpServer = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (opts.record && url.pathname === '/sandbox/requests' && req.method === 'GET') {
        sendJson(res, 200, log);
        return;
      }
      if (url.pathname !== '/mcp') {
        sendJson(res, 404, { error: `not found: the MCP endpoint is /mcp` });
        return;
      }
      if (!['POST', 'GET', 'DELETE'].includes(req.method)) {
        res.writeHead(405, { Allow: 'POST, GET, DELETE' }).end();
        return;
      }
      let body;
      if (req.method === 'POST') {
        let text;
        try {
          text = await readBody(req);
        } catch (err) {
          rpcError(res, 413, -32000, String(err.message));
          return;
        }
        try {
          body = JSON.parse(text);
        } catch {
          record(req, res, undefined);
          rpcError(res, 400, -32700, 'Parse error: the body is not JSON');
          return;
        }
      }
      record(req, res, body);

      const token = bearerToken(req);
      if (req.method === 'POST') {
        const call = messagesOf(body).find((m) => m.method === 'tools/call' && tokenTools.has(m.params?.name));
        if (call && token === '') {
          rpcError(res, 401, -32001, `Unauthorized: ${call.params.name} needs a bearer token (ap_... or bc_...)`, call.id ?? null, {
            'WWW-Authenticate': 'Bearer realm="brindlecove", error="invalid_request"',
          });
          return;
        }
      }
      if (token !== '') req.auth = { token, clientId: 'brindlecove-publisher', scopes: [] };

      if (opts.stateless) await handleStateless(req, res, body);
      else await handleSession(req, res, body);
    } catch (err) {
      process.stderr.write(`sandbox: ${err?.stack ?? err}\n`);
      if (!res.headersSent) rpcError(res, 500, -32603, 'Internal error');
      else res.end();
    }
  });

  return new Promise((resolve, reject) => {
    httpServer.once('error', reject);
    httpServer.listen(opts.port, '127.0.0.1', () => {
      httpServer.off('error', reject);
      resolve({
        server: httpServer,
        port: httpServer.address().port,
        close: async () => {
          for (const t of sessions.values()) await t.close().catch(() => {});
          httpServer.closeAllConnections?.();
          await new Promise((r) => httpServer.close(() => r()));
        },
      });
    });
  });
}

async function main() {
  let opts;
  try {
    opts = parseOptions(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`${err.message}\n`);
    process.exit(2);
  }
  let running;
  try {
    running = await startServer(opts);
  } catch (err) {
    process.stderr.write(`sandbox: ${err.message}\n`);
    process.exit(1);
  }
  process.stdout.write(`listening on http://127.0.0.1:${running.port}\n`);
  const stop = () => running.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

if (import.meta.url === `file://${process.argv[1]}` || process.argv[1]?.endsWith('/server.mjs')) {
  main();
}
