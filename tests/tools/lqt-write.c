// SPDX-License-Identifier: Apache-2.0
/* Writes a small movie with libquicktime, for the real-file tests:
 *   lqt-write OUT VIDEO_CODEC AUDIO_CODEC FRAMES [timecode] [channels=N]
 * 160x120 video at 25 frames per second (a moving gradient), 16-bit stereo
 * sound at 48 kHz (a ramp), movie user data (name, copyright), and with
 * "timecode" a timecode track on the video track. AUDIO_CODEC "-" leaves
 * the sound out. "channels=6" writes 5.1 sound (L R C LFE Ls Rs, which
 * libquicktime describes in a 'chan' atom), "channels=1" mono. Exit status 0
 * when the file was written. */
#include <lqt/colormodels.h>
#include <lqt/lqt.h>
#include <lqt/lqt_codecinfo.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static lqt_codec_info_t* Codec(const char* name, int video) {
    lqt_codec_info_t** found = video ? lqt_find_video_codec_by_name(name) : lqt_find_audio_codec_by_name(name);
    return found ? found[0] : NULL;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: lqt-write OUT VIDEO_CODEC AUDIO_CODEC FRAMES [timecode] [channels=N]\n");
        return 2;
    }
    const int frames = atoi(argv[4]);
    int withTimecode = 0, channelCount = 2;
    for (int i = 5; i < argc; ++i) {
        if (strcmp(argv[i], "timecode") == 0) withTimecode = 1;
        else if (strncmp(argv[i], "channels=", 9) == 0) channelCount = atoi(argv[i] + 9);
    }
    if (channelCount < 1 || channelCount > 6) return 2;
    const int width = 160, height = 120;
    quicktime_t* file = quicktime_open(argv[1], 0, 1);
    if (!file) return 1;
    quicktime_set_name(file, "moovex lqt");
    quicktime_set_copyright(file, "moovex tests");

    lqt_codec_info_t* video = Codec(argv[2], 1);
    if (!video || lqt_add_video_track(file, width, height, 1, 25, video) != 0) return 1;
    lqt_set_cmodel(file, 0, BC_RGB888);
    if (withTimecode) lqt_add_timecode_track(file, 0, 0, 25);

    const int withAudio = strcmp(argv[3], "-") != 0;
    if (withAudio) {
        lqt_codec_info_t* audio = Codec(argv[3], 0);
        if (!audio || lqt_add_audio_track(file, channelCount, 48000, 16, audio) != 0) return 1;
        if (channelCount == 6) {
            lqt_channel_t layout[6] = {LQT_CHANNEL_FRONT_LEFT, LQT_CHANNEL_FRONT_RIGHT, LQT_CHANNEL_FRONT_CENTER,
                                       LQT_CHANNEL_LFE,        LQT_CHANNEL_BACK_LEFT,   LQT_CHANNEL_BACK_RIGHT};
            lqt_set_channel_setup(file, 0, layout);
        }
    }

    unsigned char* pixels = malloc((size_t)width * height * 3);
    unsigned char** rows = malloc(sizeof(unsigned char*) * height);
    int16_t* channels[6] = {NULL};
    for (int c = 0; c < channelCount; ++c)
        if (!(channels[c] = malloc(sizeof(int16_t) * 1920))) return 1;
    if (!pixels || !rows) return 1;
    for (int y = 0; y < height; ++y) rows[y] = pixels + (size_t)y * width * 3;
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < width * height * 3; ++i) pixels[i] = (unsigned char)(i + f * 7);
        if (withTimecode) lqt_write_timecode(file, 0, (uint32_t)f);
        if (lqt_encode_video(file, rows, 0, (int64_t)f) != 0) return 1;
        if (withAudio) {
            for (int c = 0; c < channelCount; ++c)
                for (int i = 0; i < 1920; ++i) channels[c][i] = (int16_t)(i * 16 - 16000 + c * 1000);
            if (lqt_encode_audio_track(file, channels, NULL, 1920, 0) != 0) return 1;
        }
    }
    free(pixels);
    free(rows);
    for (int c = 0; c < channelCount; ++c) free(channels[c]);
    return quicktime_close(file) == 0 ? 0 : 1;
}
