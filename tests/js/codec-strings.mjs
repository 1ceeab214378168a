// SPDX-License-Identifier: Apache-2.0
// Prints, for each movie given, the codec string mp4box.js and mediabunny
// give each track, as one JSON object:
//   {"FILE": {"mp4box": [{"id": 1, "codec": "avc1.64001f"}], "mediabunny": [...]}}
// A peer that fails on a file gets the text of its error instead of a list.
import * as MP4Box from 'mp4box';
import { Input, ALL_FORMATS, BufferSource } from 'mediabunny';
import { readFileSync } from 'node:fs';

const out = {};
for (const path of process.argv.slice(2)) {
    const bytes = readFileSync(path);
    const entry = { mp4box: null, mediabunny: null };
    try {
        const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
        buffer.fileStart = 0;
        const file = MP4Box.createFile();
        let info = null;
        file.onReady = (i) => { info = i; };
        file.appendBuffer(buffer);
        file.flush();
        entry.mp4box = info ? info.tracks.map((t) => ({ id: t.id, codec: t.codec })) : 'no moov';
    } catch (e) {
        entry.mp4box = 'error: ' + e.message;
    }
    try {
        const input = new Input({ source: new BufferSource(bytes), formats: ALL_FORMATS });
        entry.mediabunny = [];
        for (const track of await input.getTracks())
            entry.mediabunny.push({ id: track.id, codec: await track.getCodecParameterString() });
    } catch (e) {
        entry.mediabunny = 'error: ' + e.message;
    }
    out[path] = entry;
}
// Peers write their own warnings on stdout through console.log; the result
// goes last, on a line of its own.
process.stdout.write('\n' + JSON.stringify(out) + '\n');
