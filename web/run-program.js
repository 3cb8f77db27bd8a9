// Runs one program of the browser build (wexlor.js or quenby.js) once, as
// on the command line, over files held in memory: a fresh instance of the
// module each run, the files in its folder, and what it wrote read back.
//
//   runProgram(factory, files, args) -> Promise of
//     {status, stdout, stderr, outputs}
//
// `files` maps names to bytes (Uint8Array); `stdout` and `stderr` are the
// bytes written to them; `outputs` maps the name of each file the program
// wrote or changed to its bytes, in name order.
(function (global) {
  'use strict';
  const folder = '/work';

  function runProgram(factory, files, args) {
    const out = [], err = [];
    let exited = null;
    return factory({
      noInitialRun: true,
      stdin: () => null,
      stdout: (byte) => out.push(byte),
      stderr: (byte) => err.push(byte),
      // The program's exit ends the run, not the page (or node).
      quit: (status, toThrow) => {
        exited = status;
        throw toThrow;
      },
    }).then((module) => {
      const FS = module.FS;
      FS.mkdir(folder);
      for (const [name, bytes] of files) FS.writeFile(`${folder}/${name}`, bytes);
      FS.chdir(folder);
      let status;
      try {
        status = module.callMain(args);
      } catch (e) {
        status = 1;
      }
      const outputs = new Map();
      for (const name of FS.readdir(folder).sort()) {
        const full = `${folder}/${name}`;
        if (name === '.' || name === '..' || !FS.isFile(FS.stat(full).mode)) continue;
        const bytes = FS.readFile(full);
        const old = files.get(name);
        if (!old || !sameBytes(old, bytes)) outputs.set(name, bytes);
      }
      const removed = [...files.keys()].filter((name) => !FS.analyzePath(`${folder}/${name}`).exists);
      return {
        status: exited !== null ? exited : status,
        stdout: Uint8Array.from(out.map((b) => b & 0xff)),
        stderr: Uint8Array.from(err.map((b) => b & 0xff)),
        outputs,
        removed,
      };
    });
  }

  function sameBytes(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
  }

  if (typeof module !== 'undefined' && module.exports) module.exports = runProgram;
  else global.runProgram = runProgram;
})(this);
