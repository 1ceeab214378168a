// SPDX-License-Identifier: Apache-2.0
// Spatial and stereo video, and Dolby Vision configuration: extension atoms
// of a visual description. Layouts (atom bytes from the size field;
// big-endian):
//   st3d: 8 version, 12 stereo mode (8)
//   sv3d: svhd: 8 version, 12 metadata source (zero-ended);
//         proj: prhd: 8 version, 12 yaw, 16 pitch, 20 roll (16.16);
//               equi: 8 version, 12 bounds top, bottom, left, right (32 each);
//               cbmp: 8 version, 12 layout, 16 padding
//   vexu: eyes: stri: 8 version, 11 flags in the low bits (1 left eye,
//                     2 right eye, 8 views reversed); hero: 12 hero eye (8);
//         cams: blin: 12 baseline (32, micrometres);
//         cmfy: dadj: 12 disparity adjustment (signed 32);
//         proj: prji: 12 projection kind
//   hfov: 8 field of view (32, thousandths of a degree)
//   dvcC, dvvC, dvwC: 8 version major, 9 version minor, 10..11: profile
//         (7 bits), level (6), RPU present, EL present, BL present (1 each);
//         12 BL signal compatibility ID (4 high bits)
#include "AtomChildren.h"
#include "QTTrackInfo.h"
#include "TrackStructure.h"

namespace QT {

namespace {

// The extension atom of inType, seen from its size field.
ByteSpan Extension(ByteSpan inDescription, const ExtensionAtomList& inAtoms, FourCC inType) {
    for (const ExtensionAtom& a : inAtoms)
        if (a.type == inType && a.container == 0) return inDescription.Sub(a.descriptionOffset, a.size + 8);
    return ByteSpan();
}

}  // namespace

bool ReadSpatialVideo(ByteSpan inDescription, FourCC inHandler, SpatialVideo& outSpatial) {
    ExtensionAtomList atoms;
    ListExtensionAtoms(inDescription, inHandler, atoms);
    SpatialVideo v;
    bool any = false;
    const ByteSpan st3d = Extension(inDescription, atoms, MakeFourCC("st3d"));
    if (auto mode = st3d.U8(12)) {
        v.hasStereo3D = any = true;
        v.stereoMode = *mode;
    }
    const ByteSpan sv3d = Extension(inDescription, atoms, MakeFourCC("sv3d"));
    if (!sv3d.Empty()) {
        v.hasSpherical = any = true;
        v.metadataSource = ZeroEndedString(FindChild(sv3d, MakeFourCC("svhd")), 12);
        const ByteSpan proj = FindChild(sv3d, MakeFourCC("proj"));
        const ByteSpan prhd = FindChild(proj, MakeFourCC("prhd"));
        v.poseYaw = prhd.I32Or(12, 0);
        v.posePitch = prhd.I32Or(16, 0);
        v.poseRoll = prhd.I32Or(20, 0);
        ForEachChild(proj, 8, [&](FourCC inType, ByteSpan inChild) {
            if (inType == MakeFourCC("equi")) {
                v.projection = inType;
                for (int i = 0; i < 4; ++i) v.equiBounds[i] = inChild.U32Or(12 + 4 * i, 0);
            } else if (inType == MakeFourCC("cbmp")) {
                v.projection = inType;
                v.cubemapLayout = inChild.U32Or(12, 0);
                v.cubemapPadding = inChild.U32Or(16, 0);
            } else if (inType == MakeFourCC("mshp")) {
                v.projection = inType;
            }
            return v.projection == 0;
        });
    }
    const ByteSpan vexu = Extension(inDescription, atoms, MakeFourCC("vexu"));
    if (!vexu.Empty()) {
        v.hasViewExtension = any = true;
        v.viewExtension = vexu.Sub(8).Data();
        v.viewExtensionSize = vexu.Sub(8).Size();
        const ByteSpan eyes = FindChild(vexu, MakeFourCC("eyes"));
        if (auto flags = FindChild(eyes, MakeFourCC("stri")).U8(12)) {
            v.hasStereoViews = true;
            v.hasLeftEye = (*flags & 1) != 0;
            v.hasRightEye = (*flags & 2) != 0;
            v.eyeViewsReversed = (*flags & 8) != 0;
        }
        v.heroEye = FindChild(eyes, MakeFourCC("hero")).U8Or(12, 0);
        if (auto baseline = FindChild(FindChild(vexu, MakeFourCC("cams")), MakeFourCC("blin")).U32(12)) {
            v.hasBaseline = true;
            v.baseline = *baseline;
        }
        if (auto adjustment = FindChild(FindChild(vexu, MakeFourCC("cmfy")), MakeFourCC("dadj")).I32(12)) {
            v.hasDisparityAdjustment = true;
            v.disparityAdjustment = *adjustment;
        }
        v.projectionKind = FindChild(FindChild(vexu, MakeFourCC("proj")), MakeFourCC("prji")).U32Or(12, 0);
    }
    if (auto fov = Extension(inDescription, atoms, MakeFourCC("hfov")).U32(8)) {
        v.hasHorizontalFieldOfView = any = true;
        v.horizontalFieldOfView = *fov;
    }
    if (!any) return false;
    outSpatial = std::move(v);
    return true;
}

bool ReadDolbyVisionConfig(ByteSpan inDescription, FourCC inHandler, DolbyVisionConfig& outConfig) {
    ExtensionAtomList atoms;
    ListExtensionAtoms(inDescription, inHandler, atoms);
    for (const ExtensionAtom& a : atoms) {
        if (a.container != 0 ||
            (a.type != MakeFourCC("dvcC") && a.type != MakeFourCC("dvvC") && a.type != MakeFourCC("dvwC")))
            continue;
        const ByteSpan atom = inDescription.Sub(a.descriptionOffset, a.size + 8);
        if (!atom.Has(8, 5)) return false;
        DolbyVisionConfig c;
        c.type = a.type;
        c.versionMajor = *atom.U8(8);
        c.versionMinor = *atom.U8(9);
        const uint16_t bits = *atom.U16(10);
        c.profile = static_cast<uint8_t>(bits >> 9);
        c.level = static_cast<uint8_t>((bits >> 3) & 0x3F);
        c.rpuPresent = (bits & 4) != 0;
        c.elPresent = (bits & 2) != 0;
        c.blPresent = (bits & 1) != 0;
        c.blSignalCompatibilityId = *atom.U8(12) >> 4;
        outConfig = c;
        return true;
    }
    return false;
}

}  // namespace QT
