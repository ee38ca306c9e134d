// The sandbox service as node tests find it.

import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const sandboxDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../sandbox');

// Ends the run at once, with the remedy, when the sandbox's packages are missing, rather
// than later through a sandbox that cannot start.
export function requireSandboxPackages(program, dependency = '@modelcontextprotocol/sdk') {
  if (existsSync(path.join(sandboxDir, 'node_modules', dependency, 'package.json'))) return;
  process.stderr.write(`${program}: the sandbox's packages are missing: run (cd ${sandboxDir} && npm ci)\n`);
  process.exit(1);
}
