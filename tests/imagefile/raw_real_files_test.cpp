// Every real camera raw of the real-data folder (whatever it holds) decoded as the per-image
// worker decodes it, sample for sample equal to LibRaw's own decode of the file: LibRaw reading
// through its own file stream with the same parameters, none of our checks or streams between.
// A check that refuses a good file, or a stream or loader change that alters a sample, shows here.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include "LibRawWorkerParams.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "imagefile/RawDecoder.h"
#include "realdata.h"

namespace {

namespace fs = std::filesystem;

// The per-image worker's conversion: full size, sRGB with the camera's white balance, 16-bit
// linear.
std::string workerOptions()
{
    Raw2CookingOptions options;
    EXPECT_TRUE(parseRaw2Cooking(options, "linear16"));
    return dcrawArgs(options);
}

struct Picture {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned short> samples;  // row after row, top first
    std::string error;
};

// LibRaw alone on the file, with the parameters the worker's options give ("-q 3 -w -t 0 -j
// -o 1 -W -4") and LibRaw's own additions turned off, as the decoder turns them off.
Picture librawDecode(const fs::path& path, int channels)
{
    Picture out;
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    vmtest::setWorkerLibRawParams(raw->imgdata.params);
    int rc = raw->open_file(path.c_str());
    if (rc == LIBRAW_SUCCESS)
        rc = raw->unpack();
    if (rc == LIBRAW_SUCCESS)
        rc = raw->dcraw_process();
    if (rc != LIBRAW_SUCCESS || !raw->imgdata.image) {
        out.error = libraw_strerror(rc);
        return out;
    }
    const libraw_image_sizes_t& sz = raw->imgdata.sizes;
    out.width = sz.iwidth;
    out.height = sz.iheight;
    out.channels = channels;
    out.samples.reserve(std::size_t(out.width) * out.height * channels);
    for (std::size_t i = 0; i < std::size_t(out.width) * out.height; ++i)
        for (int c = 0; c < channels; ++c)
            out.samples.push_back(raw->imgdata.image[i][c]);
    return out;
}

template <class P>
bool takeSamples(const Vorn::ImageA& image, int channels, Picture& out)
{
    const Vorn::Image<P>* typed = Vorn::imageCast<P>(&image);
    if (!typed)
        return false;
    const auto* first = static_cast<const unsigned short*>(typed->data());
    out.channels = channels;
    out.samples.assign(first, first + typed->pixelCount() * std::size_t(channels));
    return true;
}

Picture ourDecode(const fs::path& path)
{
    Picture out;
    auto decoder = std::make_unique<RawDecoder>();
    const std::unique_ptr<Vorn::ImageA> image(runDcraw(*decoder, path.string(), workerOptions()));
    if (!image) {
        out.error = decoder->errorText;
        return out;
    }
    out.width = image->width();
    out.height = image->height();
    if (!takeSamples<Vorn::RGB<unsigned short>>(*image, 3, out) &&
        !takeSamples<unsigned short>(*image, 1, out))
        out.error = "not a 16-bit grey or RGB image";
    return out;
}

// One file: our decode and LibRaw's, sample for sample (ASSERTs end this file alone).
void expectSameAsLibRaw(const fs::path& file)
{
    const Picture ours = ourDecode(file);
    ASSERT_TRUE(ours.error.empty()) << ours.error;
    const Picture theirs = librawDecode(file, ours.channels);
    ASSERT_TRUE(theirs.error.empty()) << "LibRaw alone: " << theirs.error;
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    ASSERT_EQ(ours.samples.size(), theirs.samples.size());
    std::size_t first = ours.samples.size(), differing = 0;
    for (std::size_t i = 0; i < ours.samples.size(); ++i)
        if (ours.samples[i] != theirs.samples[i] && differing++ == 0)
            first = i;
    if (differing > 0) {
        const std::size_t pixel = first / std::size_t(ours.channels);
        ADD_FAILURE() << differing << " samples differ, the first at pixel ("
                      << pixel % std::size_t(ours.width) << ", " << pixel / std::size_t(ours.width)
                      << ") channel " << first % std::size_t(ours.channels) << ": "
                      << ours.samples[first] << " where LibRaw gives " << theirs.samples[first];
    }
}

TEST(RealRaws, DecodeAsLibRawAloneDecodesThem)
{
    VM_REQUIRE_REALDATA();
    const fs::path folder = vmtest::realdataDir() / "raw";
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "real test files not found at " << folder.string();
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() != ".md")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no raw files in " << folder;

    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        expectSameAsLibRaw(file);
    }
}

}  // namespace
