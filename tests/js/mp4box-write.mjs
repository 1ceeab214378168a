// SPDX-License-Identifier: Apache-2.0
// Writes a movie with mp4box.js's own writer, as a web page would:
//   node mp4box-write.mjs OUT SAMPLES
// one mp4v video track at 1000 units per second, SAMPLES samples of 100 + i
// bytes lasting 100 units each, every fifth a sync sample. mp4box.js puts an
// elng between the track's hdlr and minf and writes one moof per sample.
import { createFile, DataStream } from 'mp4box';
import { writeFileSync } from 'node:fs';

const [out, count] = process.argv.slice(2);
const file = createFile();
const id = file.addTrack({ timescale: 1000, width: 160, height: 120, type: 'mp4v', language: 'en-US' });
for (let i = 0; i < Number(count); i++)
    file.addSample(id, new Uint8Array(100 + i), { duration: 100, is_sync: i % 5 === 0 });
const stream = new DataStream();
stream.endianness = DataStream.BIG_ENDIAN;
file.write(stream);
writeFileSync(out, Buffer.from(stream.buffer, 0, stream.byteLength));
