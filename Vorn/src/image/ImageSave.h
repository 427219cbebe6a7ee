// The save operations of Image<P> are one-line forwards to these functions, so that the image
// class (one template for every pixel type) stays free of file-format code. Each function finds
// the pixel type through img.pixelType(), reads img.data(), img.width() and img.height(), and
// reports through img.error_ (mutable), exactly as the matching member of ImageA promises.
// ImageSave.cpp holds all but the TIFF functions, ImageSaveTiff.cpp the TIFF ones.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace Vorn {

class ImageA;

// Refusal texts stored (by assignment) in the image's error text.
inline constexpr const char* kSaveCombinationMessage =
    "this combination of image & file types is not (yet) supported";
inline constexpr const char* kSaveNotImplementedMessage =
    "save not yet implemented for this image type";

bool saveImage(const ImageA& img, const std::string& filename);
// save(filename) into file, from its position: the format the ending of filename names, as save
// by name picks it (TIFF compressed as a file of that name), filename itself never opened. For a
// file written under a temporary name through its own stream, named after its final name. The
// stream stays open, the caller's.
bool saveImage(const ImageA& img, FILE* file, const std::string& filename);
bool saveImagePNG(const ImageA& img, const std::string& filename, int level);
bool saveImagePNG(const ImageA& img, FILE* file, int level);
bool saveImagePNG(const ImageA& img, std::vector<unsigned char>& out, int level);
bool saveImagePGM(const ImageA& img, const std::string& filename);
bool saveImagePGM(const ImageA& img, FILE* file);
bool saveImagePPM(const ImageA& img, const std::string& filename);
bool saveImagePPM(const ImageA& img, FILE* file);
bool saveImageTIFF(const ImageA& img, const std::string& filename);
bool saveImageTIFF(const ImageA& img, FILE* file);
// LZW, as a file whose name ends in ".tiff"; what out held is replaced.
bool saveImageTIFF(const ImageA& img, std::vector<unsigned char>& out);
// Into file, compressed as a file named filename would be.
bool saveImageTIFF(const ImageA& img, FILE* file, const std::string& filename);
bool saveImageBMP(const ImageA& img, const std::string& filename);
bool saveImageTGA(const ImageA& img, const std::string& filename);
bool saveImageBMP(const ImageA& img, FILE* file);
bool saveImageTGA(const ImageA& img, FILE* file);
bool saveImageJPEG(const ImageA& img, const std::string& filename, int quality);
bool saveImageJPEG(const ImageA& img, FILE* file, int quality);
bool saveImageJPEG(const ImageA& img, std::vector<unsigned char>& out, int quality);

}  // namespace Vorn
