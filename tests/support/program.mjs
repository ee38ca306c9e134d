// Running the program from node tests, and the shape of its failures.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

// Runs `command` with exactly the environment `env` and resolves with {code, stdout, stderr,
// signal}. Asynchronous, so that servers of the same node process keep answering meanwhile;
// a run still going after `timeoutMs` is killed (a guard against hangs, not a timing check).
export function runProgram(command, args, env, timeoutMs) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr, signal });
    });
  });
}

// A failed run: exit code 1, nothing on standard output and exactly `stderr`.
export function expectFailure(run, stderr) {
  assert.deepEqual({ code: run.code, stdout: run.stdout, stderr: run.stderr }, { code: 1, stdout: '', stderr });
}

// The last line of a failure when no tool call left.
export const notSent = 'The tool call was not sent, so the tool did not run.\n';

// What a command prints when its first request cannot be delivered to `origin`: the
// failure, and that the tool call was not sent.
export function deliveryFailure(command, origin, description) {
  return `${command}: connect to ${origin}: calling "initialize": sending "initialize": rejected by transport: ${description}\n${notSent}`;
}
