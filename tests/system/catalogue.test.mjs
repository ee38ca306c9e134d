// catalogue.json, which brindlecove-docgen writes for software that drives the program:
// every command's `arguments` is a JSON Schema of draft 2020-12 (Ajv, a development
// dependency of the sandbox, checks it against the meta-schema), and what the file says
// of a command agrees with what `brindlecove help <command>` prints: the same commands in
// the same order, the usage line, the flags and their argument keys, switches, required
// flags and the values a flag's help names. The help's own examples, turned into tool
// arguments, satisfy the schema.
//
//   node tests/system/catalogue.test.mjs --catalogue PATH --binary PATH

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { requireSandboxPackages, sandboxDir } from '../support/sandbox.mjs';

const argv = process.argv.slice(2);
const option = (name) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : undefined);
const cataloguePath = option('--catalogue');
const binary = option('--binary');
if (!cataloguePath || !binary || !existsSync(cataloguePath) || !existsSync(binary)) {
  process.stderr.write('usage: node tests/system/catalogue.test.mjs --catalogue PATH --binary PATH\n');
  process.exit(2);
}
requireSandboxPackages('catalogue', 'ajv');
const { default: Ajv2020 } = await import(path.join(sandboxDir, 'node_modules/ajv/dist/2020.js'));

const catalogue = JSON.parse(readFileSync(cataloguePath, 'utf8'));

function brindlecove(...args) {
  const r = spawnSync(binary, args, { encoding: 'utf8', env: { PATH: process.env.PATH } });
  if (r.error) throw r.error;
  assert.equal(r.status, 0, `brindlecove ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// The words of a text, for finding a value in a description.
const wordsOf = (text) => new Set(text.match(/[a-z0-9_]+/g) ?? []);

// `help <command>` taken apart: the summary, the usage line and its pieces, the flag lines
// and the example command lines.
function parseHelp(text) {
  const lines = text.split('\n');
  const usage = lines.find((l) => l.startsWith('usage: ')).slice('usage: '.length);
  const pieces = [];
  for (const m of usage.matchAll(/\[--param key=value \.\.\.\]|\[--([\w-]+)\]|\[--([\w-]+) <(\w+)>\]|--([\w-]+) <(\w+)>/g)) {
    if (m[0].startsWith('[--param ')) pieces.push({ flag: '--param', argument: 'params', repeatable: true });
    else if (m[1]) pieces.push({ flag: `--${m[1]}`, switch: true });
    else if (m[2]) pieces.push({ flag: `--${m[2]}`, argument: m[3] });
    else pieces.push({ flag: `--${m[4]}`, argument: m[5], required: true });
  }
  const flagLines = lines
    .map((l) => l.match(/^ {2}(--[\w-]+)\t(.*?)( \(required\))?$/))
    .filter(Boolean)
    .map((m) => ({ flag: m[1], desc: m[2], required: Boolean(m[3]) }));
  const examples = lines.filter((l) => l.startsWith('  brindlecove ')).map((l) => l.trim());
  return { summary: lines[0], usage, pieces, flagLines, examples };
}

// A command line as a POSIX shell splits it; the examples quote only with double quotes.
function splitWords(line) {
  return [...line.matchAll(/"([^"]*)"|(\S+)/g)].map((m) => m[1] ?? m[2]);
}

// What the program sends for the flags of one command line (after the command word), by
// the catalogue's flag list alone.
function toolArguments(entry, args) {
  const byFlag = new Map(entry.flags.map((f) => [f.flag, f]));
  const schema = entry.arguments;
  const out = {};
  for (let i = 0; i < args.length; i++) {
    const [flag, attached] = args[i].split(/=(.*)/s);
    const f = byFlag.get(flag);
    assert.ok(f, `${entry.name}: ${flag} is not among the catalogue's flags`);
    if (schema.properties[f.argument]?.type === 'boolean') {
      out[f.argument] = true;
      continue;
    }
    const value = attached ?? args[++i];
    if (f.repeatable) {
      const [key, raw] = value.split(/=(.*)/s);
      let parsed;
      try { parsed = JSON.parse(raw); } catch { parsed = raw; }
      out[f.argument] = { ...out[f.argument], [key.trim()]: parsed };
    } else if (value.trim() !== '') {
      out[f.argument] = value.trim();
    }
  }
  return out;
}

const ajv = new Ajv2020({ allErrors: true, strict: true });

describe('catalogue.json', () => {
  it('describes itself and the program that wrote it', () => {
    assert.equal(catalogue.program, 'brindlecove');
    assert.equal(`brindlecove ${catalogue.version}\n`, brindlecove('version'));
    assert.equal(typeof catalogue.description, 'string');
  });

  it('lists the commands of the top-level help, in its order', () => {
    const help = brindlecove('help');
    const rows = help.slice(help.indexOf('\ncommands:\n') + 11, help.indexOf('\n\n', help.indexOf('\ncommands:\n')));
    const names = rows.split('\n').map((row) => row.trim().split(/\s+/)[0]);
    assert.deepEqual(catalogue.commands.map((c) => c.name), names);
  });

  for (const entry of catalogue.commands) {
    describe(entry.name, () => {
      const help = parseHelp(brindlecove('help', entry.name));
      const schema = entry.arguments;

      it('has a valid draft 2020-12 schema of its tool arguments', () => {
        assert.equal(schema.$schema, 'https://json-schema.org/draft/2020-12/schema');
        assert.ok(ajv.validateSchema(schema), JSON.stringify(ajv.errors));
        assert.doesNotThrow(() => ajv.compile(schema));
        assert.equal(schema.type, 'object');
        assert.equal(schema.additionalProperties, false);
        assert.equal(typeof entry.tool, 'string');
        assert.equal(typeof entry.needsToken, 'boolean');
      });

      it('agrees with its help on the summary, the usage line and the flags', () => {
        assert.equal(entry.summary, help.summary);
        assert.equal(entry.usage, help.usage);
        assert.deepEqual(entry.flags.map((f) => f.flag), help.flagLines.map((l) => l.flag));
        assert.deepEqual(Object.keys(schema.properties).sort(), entry.flags.map((f) => f.argument).sort());
        for (const [i, piece] of help.pieces.entries()) {
          const f = entry.flags[i];
          assert.equal(f.flag, piece.flag);
          const property = schema.properties[f.argument];
          if (piece.switch) {
            assert.equal(property.type, 'boolean', f.flag);
          } else {
            assert.equal(f.argument, piece.argument, f.flag);
            assert.equal(property.type, piece.repeatable ? 'object' : 'string', f.flag);
          }
          assert.equal(Boolean(f.repeatable), Boolean(piece.repeatable), f.flag);
        }
        assert.equal(help.pieces.length, entry.flags.length);
      });

      it('marks as required exactly the flags its help marks', () => {
        const required = help.flagLines.filter((l) => l.required).map((l) => l.flag);
        const byFlag = new Map(entry.flags.map((f) => [f.flag, f.argument]));
        assert.deepEqual(schema.required ?? [], required.map((flag) => byFlag.get(flag)));
      });

      it('offers only values that its help names', () => {
        for (const [i, line] of help.flagLines.entries()) {
          const property = schema.properties[entry.flags[i].argument];
          if (property.type !== 'object') assert.equal(property.description, line.desc, line.flag);
          const named = wordsOf(line.desc);
          for (const value of [...(property.enum ?? []), ...(property.examples ?? [])]) {
            assert.ok(named.has(value), `${line.flag}: ${value} is not in "${line.desc}"`);
          }
        }
      });

      it('accepts the tool arguments of its help\'s examples', () => {
        const validate = ajv.compile(schema);
        for (const example of help.examples) {
          const args = splitWords(example).slice(2);
          const sent = toolArguments(entry, args);
          assert.ok(validate(sent), `${example}: ${JSON.stringify(validate.errors)}`);
        }
      });

      it('rejects what the program never sends', () => {
        const validate = ajv.compile(schema);
        assert.equal(validate({ unknown_key: 'x' }), false);
        for (const [key, property] of Object.entries(schema.properties)) {
          if (property.enum) assert.equal(validate({ ...fill(schema), [key]: 'not_a_choice' }), false, key);
        }
        for (const key of schema.required ?? []) {
          const { [key]: _, ...without } = fill(schema);
          assert.equal(validate(without), false, `without ${key}`);
        }
      });
    });
  }
});

// Arguments that satisfy the schema: every required key with an allowed value.
function fill(schema) {
  return Object.fromEntries((schema.required ?? []).map((key) => [key, schema.properties[key].enum?.[0] ?? 'x']));
}
