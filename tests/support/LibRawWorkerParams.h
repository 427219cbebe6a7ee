// LibRaw's parameters for decoding alone what the per-image worker decodes ("-q 3 -w -t 0 -j -o 1
// -W -4": AHD, camera white balance, no rotation, sRGB, no auto-brightening, linear 16-bit),
// with LibRaw's own additions turned off as the decoder turns them off. The tests that compare
// with LibRaw and the benchmarks that time against it take them from here.
#pragma once

#include <libraw/libraw.h>

namespace vmtest {

inline void setWorkerLibRawParams(libraw_output_params_t& p)
{
    p.user_qual = 3;
    p.use_camera_wb = 1;
    p.user_flip = 0;
    p.use_fuji_rotate = 0;
    p.output_color = 1;
    p.gamm[0] = p.gamm[1] = 1;
    p.no_auto_bright = 1;
    p.output_bps = 16;
    p.adjust_maximum_thr = 0;
    p.green_matching = 0;
    p.exp_correc = 0;
    p.fbdd_noiserd = 0;
    p.use_rawspeed = 0;
    p.use_dngsdk = 0;
}

}  // namespace vmtest
