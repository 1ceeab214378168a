// SPDX-License-Identifier: Apache-2.0
// Timed metadata and telemetry tracks. Layouts (description bytes from the
// size field; big-endian):
//   camm (camera motion metadata) and gpmd (GoPro telemetry): the 16 bytes
//         of a sample entry; the samples are the data
//   mebx (timed metadata with keys): 16.. atoms, among them keys, whose
//         children are one atom per key, of type the key's local ID (the
//         ID the samples' items carry), holding:
//         keyd: 8 key namespace ('mdta'...), 12.. the key value
//         dtyp: 8 data type namespace (0: a well-known type), 12.. the type
//               (32 bits for a well-known one)
//         loca: 8.. the locale
//   mett, metx, urim: text, XML and URI metadata entries
#include "AtomChildren.h"
#include "TrackStructure.h"

namespace QT {

namespace {

std::string Text(ByteSpan inBytes) {
    if (inBytes.Empty()) return std::string();
    return std::string(inBytes.Data(), inBytes.Data() + inBytes.Size());
}

}  // namespace

uint32_t TimedMetadataKindOf(FourCC inHandler, FourCC inFormat) {
    switch (inFormat) {
        case MakeFourCC("camm"): return kTimedMetadataCamm;
        case MakeFourCC("gpmd"): return kTimedMetadataGoPro;
        case MakeFourCC("mebx"): return kTimedMetadataKeyed;
        case MakeFourCC("mett"): return kTimedMetadataText;
        case MakeFourCC("metx"): return kTimedMetadataXml;
        case MakeFourCC("urim"): return kTimedMetadataUri;
        default: break;
    }
    // A metadata handler with a format of its own: telemetry all the same.
    return inHandler == MakeFourCC("meta") || inHandler == MakeFourCC("camm") ? kTimedMetadataOther
                                                                              : kTimedMetadataNone;
}

bool ReadMetadataKeys(ByteSpan inDescription, TimedMetadataKeyList& outKeys) {
    outKeys.clear();
    if (inDescription.U32Or(4, 0) != MakeFourCC("mebx")) return false;
    const ByteSpan keys = FindChild(inDescription, MakeFourCC("keys"), 16);
    ForEachChild(keys, 8, [&](FourCC inId, ByteSpan inKey) {
        TimedMetadataKey k;
        k.localId = inId;
        const ByteSpan keyd = FindChild(inKey, MakeFourCC("keyd"));
        k.keyNamespace = keyd.U32Or(8, 0);
        k.keyValue = Text(keyd.Sub(12));
        const ByteSpan dtyp = FindChild(inKey, MakeFourCC("dtyp"));
        if (dtyp.Has(0, 12)) {
            k.hasDataType = true;
            k.dataTypeNamespace = *dtyp.U32(8);
            k.dataType = dtyp.U32Or(12, 0);
        }
        k.locale = Text(FindChild(inKey, MakeFourCC("loca")).Sub(8));
        outKeys.push_back(std::move(k));
        return true;
    });
    return true;
}

}  // namespace QT
