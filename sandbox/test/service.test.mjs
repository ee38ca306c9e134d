// The behaviour of the sandbox's tools, called directly on a Service.

import { describe, it, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Service, DEMO_API_TOKEN, DEMO_APPLICATION_TOKEN, tools, tokenTools } from '../service.mjs';
import { textOf } from './helpers.mjs';

const application = {
  site_url: 'https://example.com',
  contact_email: 'you@example.com',
  publisher_name: 'Jane Doe',
  agent_name: 'My Agent',
};

let s;
beforeEach(() => (s = new Service({ today: '2026-08-01' })));

function ok(result) {
  assert.equal(result.isError, undefined, `unexpected error: ${textOf(result)}`);
  return result;
}

function fails(result, pattern) {
  assert.equal(result.isError, true, `expected an error, got: ${textOf(result)}`);
  assert.match(textOf(result), pattern);
}

describe('catalogue', () => {
  it('has the fourteen tools, and the nine token tools', () => {
    assert.deepEqual(
      tools.map((t) => t.name),
      ['about', 'ask', 'apply', 'recover', 'reclaim', 'application_status', 'integration', 'checklist', 'reporting', 'payments', 'account', 'video', 'subscriptions', 'ad_settings'],
    );
    assert.deepEqual([...tokenTools], ['application_status', 'integration', 'checklist', 'reporting', 'payments', 'account', 'video', 'subscriptions', 'ad_settings']);
  });
});

describe('apply', () => {
  it('returns an application token and registers the site', () => {
    const r = ok(s.call('apply', application));
    const token = r.structuredContent.application_token;
    assert.match(token, /^ap_[0-9a-f]{24}$/);
    assert.ok(textOf(r).includes(`Application token: ${token}`));
    fails(s.call('apply', application), /^https:\/\/example.com is already registered/);
  });

  const bad = [
    [{ site_url: '' }, /^site_url is required/],
    [{ site_url: 'example.com' }, /is not a URL/],
    [{ site_url: 'ftp://example.com' }, /must use http or https, not ftp/],
    [{ site_url: 'https://intranet' }, /has no public host name/],
    [{ contact_email: 'you@example' }, /^contact_email "you@example" is not an e-mail address/],
    [{ contact_email: '  ' }, /^contact_email is required/],
    [{ google_email: 'nope' }, /^google_email "nope" is not an e-mail address/],
    [{ publisher_name: '' }, /^publisher_name is required/],
    [{ agent_name: '' }, /^agent_name is required/],
    [{ agent_name: 'jane doe' }, /publisher_name and agent_name are the same/],
    [{ site_url: 'https://old.example.com/' }, /inactive previous registration.*reclaim/],
  ];
  for (const [change, pattern] of bad) {
    it(`rejects ${JSON.stringify(change)}`, () => fails(s.call('apply', { ...application, ...change }), pattern));
  }
});

describe('application_status', () => {
  it('is pending first, shows the API token once on approval, and never again', () => {
    const ap = s.call('apply', application).structuredContent.application_token;
    const first = ok(s.call('application_status', {}, ap));
    assert.equal(first.structuredContent.status, 'pending');
    const second = ok(s.call('application_status', {}, ap));
    assert.equal(second.structuredContent.status, 'approved');
    const bc = second.structuredContent.api_token;
    assert.match(bc, /^bc_[0-9a-f]{32}$/);
    assert.ok(textOf(second).includes(`API token: ${bc}`));
    const third = ok(s.call('application_status', {}, ap));
    assert.equal(third.structuredContent.api_token, undefined);
    assert.ok(!textOf(third).includes('bc_'));
    ok(s.call('reporting', {}, bc));
  });

  it('approves the seeded application on its second check', () => {
    assert.equal(s.call('application_status', {}, DEMO_APPLICATION_TOKEN).structuredContent.status, 'pending');
    assert.equal(s.call('application_status', {}, DEMO_APPLICATION_TOKEN).structuredContent.status, 'approved');
  });
});

describe('tokens', () => {
  it('keeps API tools from application tokens, with the way forward', () => {
    fails(s.call('reporting', {}, DEMO_APPLICATION_TOKEN), /^reporting needs your API token \(bc_\.\.\.\), which you get when your application is approved/);
    ok(s.call('integration', {}, DEMO_APPLICATION_TOKEN));
    ok(s.call('checklist', {}, DEMO_APPLICATION_TOKEN));
  });

  it('names the prefixes for a token of no known kind', () => {
    fails(s.call('checklist', {}, 'xyz'), /^token not recognised \(xyz\): Brindle Cove tokens start with ap_ \(application\) or bc_ \(API\)/);
  });

  it('rotates the API token: the old one stops working', () => {
    const fresh = ok(s.call('account', { action: 'rotate_token' }, DEMO_API_TOKEN)).structuredContent.api_token;
    fails(s.call('account', {}, DEMO_API_TOKEN), /^token not recognised/);
    assert.equal(ok(s.call('account', {}, fresh)).structuredContent.site_url, 'https://demo.example.com');
  });
});

describe('ask', () => {
  it('keeps a thread, so that a follow-up continues the topic', () => {
    const first = ok(s.call('ask', { question: 'Where should I put my first ad unit?' }));
    const thread = first.structuredContent.thread_id;
    assert.match(thread, /^thr_/);
    assert.equal(first.structuredContent.topic, 'placement');
    const second = ok(s.call('ask', { question: 'And the second?', thread_id: thread }));
    assert.equal(second.structuredContent.thread_id, thread);
    assert.equal(second.structuredContent.turn, 2);
    assert.match(textOf(second), /^Place the second unit/);
    const fresh = ok(s.call('ask', { question: 'And the second?' }));
    assert.notEqual(fresh.structuredContent.thread_id, thread);
    assert.equal(fresh.structuredContent.topic, null);
  });

  it('rejects a missing question and an unknown thread', () => {
    fails(s.call('ask', { question: '  ' }), /^question is required/);
    fails(s.call('ask', { question: 'hi', thread_id: 'thr_nope' }), /^unknown thread_id "thr_nope"/);
  });
});

describe('integration and checklist', () => {
  it('gives the markup, and verify completes the install steps of the checklist', () => {
    const markup = ok(s.call('integration', {}, DEMO_APPLICATION_TOKEN));
    assert.match(markup.structuredContent.script_tag, /^<script async src="https:\/\/cdn\.brindlecove\.com\/tag\.js\?publisher=pub-[0-9a-f]{8}&site=pending\.example\.com"><\/script>$/);
    assert.equal(markup.structuredContent.ad_units.length, 3);
    const install = () => s.call('checklist', {}, DEMO_APPLICATION_TOKEN).structuredContent.steps.find((x) => x.id === 'install').status;
    assert.equal(install(), 'todo');
    assert.equal(ok(s.call('integration', { verify: true }, DEMO_APPLICATION_TOKEN)).structuredContent.verified, true);
    assert.equal(install(), 'done');
  });
});

describe('reporting', () => {
  const range = { start_date: '2026-07-01', end_date: '2026-07-30' };

  it('gives the same figures for the same range, and sums the days', () => {
    const a = ok(s.call('reporting', { action: 'earnings_history', ...range }, DEMO_API_TOKEN));
    const b = new Service({ today: '2030-01-01' }).call('reporting', { action: 'earnings_history', ...range }, DEMO_API_TOKEN);
    assert.deepEqual(a, b);
    assert.equal(a.structuredContent.days.length, 30);
    const cents = a.structuredContent.days.reduce((sum, d) => sum + Math.round(d.revenue * 100), 0);
    assert.equal(Math.round(a.structuredContent.total_revenue * 100), cents);
    const overview = ok(s.call('reporting', range, DEMO_API_TOKEN));
    assert.equal(overview.structuredContent.totals.revenue, a.structuredContent.total_revenue);
  });

  it('answers every action, and the breakdowns add up to the revenue', () => {
    const total = s.call('reporting', range, DEMO_API_TOKEN).structuredContent.totals.revenue;
    for (const [action, key] of [['demand_partners', 'partners'], ['ad_format_revenue', 'formats']]) {
      const r = ok(s.call('reporting', { action, ...range }, DEMO_API_TOKEN));
      const sum = r.structuredContent[key].reduce((a, p) => a + Math.round(p.revenue * 100), 0);
      assert.equal(sum, Math.round(total * 100), action);
    }
    ok(s.call('reporting', { action: 'epmv_trend', ...range }, DEMO_API_TOKEN));
    assert.equal(ok(s.call('reporting', { action: 'top_earning_pages', ...range }, DEMO_API_TOKEN)).structuredContent.pages.length, 5);
  });

  it('defaults to the seven days before today', () => {
    const r = ok(s.call('reporting', {}, DEMO_API_TOKEN));
    assert.equal(r.structuredContent.start_date, '2026-07-25');
    assert.equal(r.structuredContent.end_date, '2026-07-31');
  });

  const bad = [
    [{ action: 'weekly' }, /^unknown action "weekly": use one of overview, earnings_history/],
    [{ start_date: '2026-02-30' }, /^start_date "2026-02-30" is not a date/],
    [{ end_date: '30/07/2026' }, /^end_date "30\/07\/2026" is not a date/],
    [{ start_date: '2026-07-30', end_date: '2026-07-01' }, /^start_date 2026-07-30 is after end_date 2026-07-01/],
    [{ start_date: '2024-01-01', end_date: '2026-01-01' }, /ask for at most 366 days/],
  ];
  for (const [args, pattern] of bad) {
    it(`rejects ${JSON.stringify(args)}`, () => fails(s.call('reporting', args, DEMO_API_TOKEN), pattern));
  }
});

describe('payments and account', () => {
  it('shows settings and a history for the seeded publisher, none for a new one', () => {
    assert.equal(ok(s.call('payments', {}, DEMO_API_TOKEN)).structuredContent.threshold, 25);
    assert.ok(ok(s.call('payments', { action: 'history' }, DEMO_API_TOKEN)).structuredContent.payouts.length > 0);
    fails(s.call('payments', { action: 'refund' }, DEMO_API_TOKEN), /^unknown action "refund": use settings or history/);
  });

  it('updates the contact e-mail and agent name, and checks them', () => {
    const r = ok(s.call('account', { action: 'update', contact_email: 'new@example.com', agent_name: 'Other Agent' }, DEMO_API_TOKEN));
    assert.deepEqual(r.structuredContent.updated, ['agent_name', 'contact_email']);
    assert.equal(s.call('account', {}, DEMO_API_TOKEN).structuredContent.contact_email, 'new@example.com');
    fails(s.call('account', { action: 'update' }, DEMO_API_TOKEN), /^nothing to update/);
    fails(s.call('account', { action: 'update', contact_email: 'x' }, DEMO_API_TOKEN), /is not an e-mail address/);
    fails(s.call('account', { contact_email: 'a@example.com' }, DEMO_API_TOKEN), /only with action update/);
  });
});

describe('video, subscriptions and ad_settings', () => {
  it('list their resources without one', () => {
    for (const [tool, first] of [['video', 'embed'], ['subscriptions', 'reader'], ['ad_settings', 'anchor']]) {
      const r = ok(s.call(tool, {}, DEMO_API_TOKEN));
      assert.equal(r.structuredContent.resources[0].name, first);
    }
  });

  it('update settings from params, which keep their JSON types', () => {
    const r = ok(s.call('ad_settings', { resource: 'anchor', action: 'update', params: { enabled: true, position: 'top' } }, DEMO_API_TOKEN));
    assert.equal(textOf(r), 'anchor updated: enabled=true, position=top');
    assert.deepEqual(ok(s.call('ad_settings', { resource: 'anchor', action: 'get' }, DEMO_API_TOKEN)).structuredContent.settings, {
      enabled: true,
      position: 'top',
      close_button: true,
    });
    ok(s.call('subscriptions', { resource: 'donations', action: 'update', params: { suggested_amounts_usd: [2, 4] } }, DEMO_API_TOKEN));
  });

  it('add and remove items of a collection', () => {
    const added = ok(s.call('subscriptions', { resource: 'products', action: 'add', params: { name: 'Patron', price_usd: 9.5 } }, DEMO_API_TOKEN));
    const id = added.structuredContent.item.id;
    assert.equal(added.structuredContent.item.interval, 'month');
    ok(s.call('subscriptions', { resource: 'products', action: 'remove', params: { id } }, DEMO_API_TOKEN));
    fails(s.call('subscriptions', { resource: 'products', action: 'get', params: { id } }, DEMO_API_TOKEN), /^no product with id/);
  });

  const bad = [
    ['ad_settings', { resource: 'popup' }, /^unknown resource "popup": use one of anchor, video_formats, rewarded, density/],
    ['ad_settings', { action: 'get' }, /^action "get" needs a resource/],
    ['ad_settings', { resource: 'anchor', action: 'explode' }, /^unknown action "explode" for anchor: use one of get, update, enable, disable/],
    ['ad_settings', { resource: 'anchor', action: 'update', params: { enabled: 'true' } }, /^enabled must be true or false, got "true"/],
    ['ad_settings', { resource: 'anchor', action: 'update', params: { position: 'left' } }, /^position must be one of top, bottom, got "left"/],
    ['ad_settings', { resource: 'anchor', action: 'update', params: { size: 3 } }, /^unknown setting "size" for anchor/],
    ['ad_settings', { resource: 'anchor', action: 'update' }, /^update needs params/],
    ['video', { resource: 'library', action: 'add', params: { title: 'x' } }, /^add needs params url=/],
  ];
  for (const [tool, args, pattern] of bad) {
    it(`${tool} rejects ${JSON.stringify(args)}`, () => fails(s.call(tool, args, DEMO_API_TOKEN), pattern));
  }
});

describe('recover and reclaim', () => {
  it('recover exchanges the e-mailed code for fresh tokens and retires the old ones', () => {
    fails(s.call('recover', { action: 'confirm', site_url: 'https://demo.example.com', code: '123456' }), /run action start first/);
    ok(s.call('recover', { action: 'start', site_url: 'https://demo.example.com' }));
    fails(s.call('recover', { action: 'confirm', site_url: 'https://demo.example.com', code: '000000' }), /not right/);
    const r = ok(s.call('recover', { action: 'confirm', site_url: 'https://demo.example.com', code: '123456' }));
    assert.match(r.structuredContent.api_token, /^bc_/);
    fails(s.call('checklist', {}, DEMO_API_TOKEN), /^token not recognised/);
    ok(s.call('checklist', {}, r.structuredContent.api_token));
  });

  it('reclaim frees an inactive site for a new application', () => {
    const site = 'https://old.example.com';
    fails(s.call('reclaim', { action: 'verify', site_url: site, method: 'dns' }), /run action start first/);
    assert.deepEqual(ok(s.call('reclaim', { action: 'start', site_url: site })).structuredContent.methods, ['dns', 'file', 'meta']);
    fails(s.call('reclaim', { action: 'verify', site_url: site, method: 'email' }), /^unknown method "email"/);
    ok(s.call('reclaim', { action: 'verify', site_url: site, method: 'meta' }));
    ok(s.call('apply', { ...application, site_url: site }));
    fails(s.call('reclaim', { action: 'start', site_url: 'https://demo.example.com' }), /has an active registration/);
  });
});
