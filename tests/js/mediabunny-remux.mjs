// SPDX-License-Identifier: Apache-2.0
// Remuxes a movie with mediabunny, for moovex's real-file tests: the
// packets of every track are copied (no transcoding) into an MP4 or a
// QuickTime movie written by mediabunny's muxer; mp4-fragmented writes a
// fragmented MP4.
//
//   node mediabunny-remux.mjs IN OUT mp4|mp4-fragmented|mov
import {
    ALL_FORMATS,
    Conversion,
    FilePathSource,
    FilePathTarget,
    Input,
    MovOutputFormat,
    Mp4OutputFormat,
    Output,
} from 'mediabunny';

const [source, target, kind] = process.argv.slice(2);
const formats = {
    mp4: () => new Mp4OutputFormat(),
    'mp4-fragmented': () => new Mp4OutputFormat({ fastStart: 'fragmented' }),
    mov: () => new MovOutputFormat(),
};
if (!source || !target || !formats[kind]) {
    console.error('usage: node mediabunny-remux.mjs IN OUT mp4|mp4-fragmented|mov');
    process.exit(2);
}
const input = new Input({ formats: ALL_FORMATS, source: new FilePathSource(source) });
const output = new Output({
    format: formats[kind](),
    target: new FilePathTarget(target),
});
const conversion = await Conversion.init({ input, output });
if (!conversion.isValid) {
    console.error('mediabunny cannot remux:', JSON.stringify(conversion.discardedTracks.map((t) => t.reason)));
    process.exit(1);
}
await conversion.execute();
