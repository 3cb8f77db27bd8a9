// Runs a program of the browser build under node as the page runs it
// (run-program.js): the files of the current folder go into the module's
// memory, the program runs there with the arguments given, and the files
// it wrote or changed come back, so that its outputs can be compared with
// the native build's byte for byte.
//
//   node --no-experimental-fetch web/run-node.js build/web/decoder/wexlor.js -s tape.raw
//
// Standard output and error are passed through as bytes; the exit status is
// the program's.
'use strict';
const fs = require('fs');
const path = require('path');
const runProgram = require('./run-program.js');

const [modulePath, ...args] = process.argv.slice(2);
const factory = require(path.resolve(modulePath));
const files = new Map();
for (const name of fs.readdirSync('.').sort())
  if (fs.statSync(name).isFile()) files.set(name, new Uint8Array(fs.readFileSync(name)));

runProgram(factory, files, args).then((run) => {
  for (const [name, bytes] of run.outputs) fs.writeFileSync(name, bytes);
  for (const name of run.removed) fs.rmSync(name, { force: true });
  process.stdout.write(run.stdout);
  process.stderr.write(run.stderr);
  process.exitCode = run.status;
});
