// The sandbox over HTTP, in each of its four modes: the MCP exchange, the HTTP-level token
// check, session handling, and the hook that sends requests to the client inside an answer.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSandbox, RawClient, modes, textOf } from './helpers.mjs';
import { DEMO_API_TOKEN, DEMO_APPLICATION_TOKEN } from '../service.mjs';

for (const mode of modes) {
  const stateless = mode.args.includes('--stateless');
  const json = mode.args.includes('--json-response');

  describe(`sandbox in mode: ${mode.name}`, { timeout: 60000 }, () => {
    let sb;
    before(async () => (sb = await startSandbox(['--record', ...mode.args])));
    after(() => sb?.stop());

    it('answers initialize with the offered version, and a session id only in session mode', async () => {
      const c = new RawClient(sb.url);
      const r = await c.initialize();
      assert.equal(r.status, 200);
      assert.equal(r.contentType, json ? 'application/json' : 'text/event-stream');
      assert.equal(r.message.result.protocolVersion, '2025-11-25');
      assert.equal(r.message.result.serverInfo.name, 'brindlecove-sandbox');
      assert.equal(c.sessionId === undefined, stateless);
      await c.close();
    });

    it('calls a tool without a token, and closes the session with DELETE', async () => {
      const c = new RawClient(sb.url);
      await c.initialize();
      const r = await c.callTool('about');
      assert.equal(r.status, 200);
      assert.match(textOf(r.message.result), /^Brindle Cove turns a website's traffic into ad revenue\./);
      assert.equal(r.message.result.structuredContent.tools.length, 14);
      if (!stateless) {
        assert.equal(await c.close(), 200);
        const after = await c.callTool('about');
        assert.equal(after.status, 404, 'a closed session is gone');
      }
    });

    it('refuses a token tool without a bearer token with HTTP 401', async () => {
      const c = new RawClient(sb.url);
      await c.initialize();
      const r = await c.callTool('checklist');
      assert.equal(r.status, 401);
      assert.match(r.response.headers.get('www-authenticate'), /^Bearer /);
      assert.match(JSON.parse(r.body).error.message, /checklist needs a bearer token/);
      await c.close();
    });

    it('flags an unknown token as a tool error, and accepts the seeded ones', async () => {
      const bad = new RawClient(sb.url, { token: 'bc_not_issued' });
      await bad.initialize();
      const r = await bad.callTool('checklist');
      assert.equal(r.message.result.isError, true);
      assert.equal(textOf(r.message.result), 'token not recognised (bc_not_i…): it was never issued or has been replaced. Use recover with your site URL to get fresh tokens.');
      await bad.close();
      for (const token of [DEMO_APPLICATION_TOKEN, DEMO_API_TOKEN]) {
        const c = new RawClient(sb.url, { token });
        await c.initialize();
        const ok = await c.callTool('checklist');
        assert.equal(ok.message.result.isError, undefined, textOf(ok.message.result));
        assert.ok(Array.isArray(ok.message.result.structuredContent.steps));
        await c.close();
      }
    });

    it('flags bad arguments as tool errors with a helpful text', async () => {
      const c = new RawClient(sb.url);
      await c.initialize();
      const r = await c.callTool('apply', { site_url: 'example.com', contact_email: 'you@example.com', publisher_name: 'Jane Doe', agent_name: 'My Agent' });
      assert.equal(r.message.result.isError, true);
      assert.match(textOf(r.message.result), /site_url "example.com" is not a URL/);
      const wrongKey = await c.callTool('ask', { question: 'hi', 'thread-id': 'thr_1' });
      assert.equal(textOf(wrongKey.message.result), 'ask does not take the argument "thread-id"; it takes: question, thread_id');
      const wrongType = await c.callTool('ask', { question: 3 });
      assert.equal(wrongType.message.result.isError, true);
      await c.close();
    });

    it(json ? 'says that a JSON answer cannot carry requests to the client' : 'sends ping and roots/list inside the answer stream before answering', async () => {
      const c = new RawClient(sb.url);
      await c.initialize();
      const r = await c.callTool('ask', { question: 'ping me' });
      const text = textOf(r.message.result);
      if (json) {
        assert.equal(c.received.length, 0);
        assert.match(text, /^pong\nnot sent: ping and roots\/list/);
      } else {
        assert.deepEqual(
          c.received.map((m) => m.method),
          ['notifications/message', 'ping', 'roots/list'],
        );
        assert.equal(
          text,
          `pong\nping: answered\nroots/list: answered with 0 roots\nclient declared roots: ${stateless ? 'unknown (stateless)' : 'yes, with list changes'}`,
        );
      }
      await c.close();
    });

    if (!json) {
      it('reports an error answer of the client to sampling', async () => {
        const c = new RawClient(sb.url);
        await c.initialize();
        const r = await c.callTool('ask', { question: 'sample me' });
        assert.match(textOf(r.message.result), /^pong\nsampling\/createMessage: error -32601: client does not support sampling\/createMessage\n/);
        await c.close();
      });
    }

    it('records each request with its headers under --record', async () => {
      const c = new RawClient(sb.url, { token: DEMO_API_TOKEN });
      await c.initialize();
      await c.callTool('payments');
      await c.close();
      const log = await (await fetch(`${sb.url}/sandbox/requests`)).json();
      const mine = log.slice(stateless ? -3 : -4);
      assert.deepEqual(
        mine.map((e) => [e.http, e.messages.join(','), e.status]),
        [
          ['POST', 'initialize', 200],
          ['POST', 'notifications/initialized', 202],
          ['POST', 'tools/call', 200],
          ...(stateless ? [] : [['DELETE', '', 200]]),
        ],
      );
      assert.ok(mine.every((e) => e.authorization === `Bearer ${DEMO_API_TOKEN}`));
    });
  });
}

describe('sandbox requests outside a session', { timeout: 30000 }, () => {
  let sb;
  before(async () => (sb = await startSandbox()));
  after(() => sb?.stop());

  it('answers an unknown session id with 404 and a request without one with 400', async () => {
    const c = new RawClient(sb.url);
    c.sessionId = 'no-such-session';
    c.protocolVersion = '2025-11-25';
    assert.equal((await c.callTool('about')).status, 404);
    const d = new RawClient(sb.url);
    assert.equal((await d.callTool('about')).status, 400);
  });

  it('serves nothing but /mcp', async () => {
    const res = await fetch(`${sb.url}/sandbox/requests`);
    assert.equal(res.status, 404, 'the request log needs --record');
  });
});

describe('sandbox command line', { timeout: 30000 }, () => {
  it('rejects an unknown option with its usage', async () => {
    await assert.rejects(startSandbox(['--verbose']), /unknown option "--verbose"\nusage: node sandbox\/server.mjs/);
  });

  it('rejects a bad --today date', async () => {
    await assert.rejects(startSandbox(['--today', '2026-13-01']), /invalid today date "2026-13-01"/);
  });

  it('uses the port it is given', async () => {
    const first = await startSandbox();
    await first.stop();
    const sb = await startSandbox(['--port', String(first.port)]);
    try {
      assert.equal(sb.port, first.port);
    } finally {
      await sb.stop();
    }
  });
});
