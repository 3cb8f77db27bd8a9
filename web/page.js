// The page: files dropped or chosen are handed to wexlor or quenby as the
// command line would name them, each run in a fresh instance of its module
// (run-program.js), and what they write is shown and offered for download.
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const decoder = new TextDecoder('latin1');  // the programs' bytes, as they are
  let tapeFiles = [], basicFile = null;

  function readAll(fileList) {
    return Promise.all([...fileList].map((f) => f.arrayBuffer().then((b) => [f.name, new Uint8Array(b)])));
  }

  function dropZone(zone, input, take) {
    zone.addEventListener('dragover', (e) => { e.preventDefault(); zone.classList.add('over'); });
    zone.addEventListener('dragleave', () => zone.classList.remove('over'));
    zone.addEventListener('drop', (e) => {
      e.preventDefault();
      zone.classList.remove('over');
      readAll(e.dataTransfer.files).then(take);
    });
    input.addEventListener('change', () => readAll(input.files).then(take));
  }

  function failed(error) {
    $('state').textContent = 'The program could not be run here: ' + error;
  }

  function show(pre, bytes) {
    const text = decoder.decode(bytes);
    pre.textContent = text;
    pre.hidden = text.length === 0 && pre.classList.contains('errors');
  }

  function offer(list, outputs) {
    list.textContent = '';
    for (const [name, bytes] of outputs) {
      const type = name.endsWith('.html') ? 'application/xhtml+xml' : 'application/octet-stream';
      const url = URL.createObjectURL(new Blob([bytes], { type }));
      const item = document.createElement('li');
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      link.textContent = name;
      item.append(link, ` (${bytes.length} bytes)`);
      if (name.endsWith('.html')) {
        const view = document.createElement('a');
        view.href = url;
        view.target = '_blank';
        view.textContent = 'open';
        item.append(' ', view);
      }
      list.append(item);
    }
  }

  dropZone($('tapeDrop'), $('tapeFiles'), (files) => {
    tapeFiles = files;
    $('decode').disabled = files.length === 0;
    $('state').textContent = files.map(([name]) => name).join(', ');
  });
  dropZone($('basicDrop'), $('basicFile'), (files) => {
    basicFile = files[0] || null;
    $('convert').disabled = !basicFile;
  });

  $('decode').addEventListener('click', () => {
    const args = [...document.querySelectorAll('#switches input[value]')].filter((c) => c.checked).map((c) => c.value);
    const names = tapeFiles.map(([name]) => name);
    if ($('takes').checked && names.length > 1) args.push('-m', ...names, '-m-');
    else args.push(...names);
    $('state').textContent = 'Decoding...';
    runProgram(createWexlor, new Map(tapeFiles), args).then((run) => {
      show($('listing'), run.stdout);
      show($('tapeErrors'), run.stderr);
      offer($('tapeOutputs'), run.outputs);
      $('state').textContent = run.status === 0 ? 'Done.' : 'Done, with the messages below.';
    }, failed);
  });

  $('convert').addEventListener('click', () => {
    const mode = document.querySelector('input[name=mode]:checked').value;
    const [name] = basicFile;
    const target = mode === '-list' ? [] : [mode === '-tokenise' ? name.replace(/\.[^.]*$/, '') + '.bas'
                                                                  : name + (mode === '-from' ? '.pc' : '.bbc')];
    const args = [mode, name, ...target];
    runProgram(createQuenby, new Map([basicFile]), args).then((run) => {
      show($('basicText'), run.stdout);
      show($('basicErrors'), run.stderr);
      offer($('basicOutputs'), run.outputs);
    }, failed);
  });

  $('state').textContent = 'Ready: drop a recording.';

  // index.html#selftest decodes tape.raw beside the page with the switches
  // as they stand, as if it had been dropped: the tests' way in.
  if (location.hash === '#selftest') {
    const request = new XMLHttpRequest();
    request.open('GET', 'tape.raw');
    request.responseType = 'arraybuffer';
    request.onload = () => {
      tapeFiles = [['tape.raw', new Uint8Array(request.response)]];
      $('decode').disabled = false;
      $('decode').click();
    };
    request.send();
  }
})();
