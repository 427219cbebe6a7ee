#pragma once
// The photographs of a capture folder and one camera model per photograph, found from the path
// of the capture's surface; and how a photograph is turned upright.
//
// Layout: photographs directly in the folder (plain files matched by extension, without regard
// to case), an entry named "camerainfo" marking a capture folder, and for each photograph the
// camera model of the same stem with the extension ".sfcm", a plain file beside it or under
// "calib/" (matched case-sensitively). Photographs whose names differ only in the case of the
// extension share one stem and one camera. A file named like a photograph that holds AppleDouble
// data (isAppleDoubleFile) is none.

#include <cstdint>
#include <string>
#include <vector>

#include "camera/CameraModel.h"
#include "search/ClosestSurfacePoint.h"

namespace Vorn {

template <class T>
class AppSurface;

class CaptureFolder {
public:
    CaptureFolder() { reset(); }

    // Everything emptied, the extension back to ".jpg", the locator unbound.
    void reset();
    // Scans the folder of s->path() and loads the cameras; false with error set on failure
    // (appSurface then null, the lists keeping what was found so far). Never throws; a null s
    // fails like a surface whose file does not exist.
    bool load(AppSurface<double>* s);

    std::string error;
    std::string imageExtension;
    AppSurface<double>* appSurface = nullptr;  // not owned
    std::string folder;                        // ends with its separator, or "./"
    std::vector<std::string> imageStems;       // listing order, each once
    std::vector<std::string> imagePaths;       // folder + file name, one per stem
    std::vector<CameraModel<double>> cameras;  // one per stem
    std::vector<std::string> cameraPaths;      // the file each camera was loaded from
    ClosestSurfacePoint<double> locator;       // bound to appSurface after a load

private:
    bool scan(AppSurface<double>* s);
};

// True for a file that starts with the AppleDouble signature 0x00051607 (big-endian): the
// resource data macOS writes beside every file it copies to a volume that keeps no resource forks
// (FAT, exFAT, network shares), named after it with "._" in front ("._IMG_0001.CR2"). It is never
// a photograph. False for anything that cannot be read.
bool isAppleDoubleFile(const std::string& path);

struct ImageOrientation {
    std::int32_t nRotToUp = 0;  // quarter turns, 0 to 3, that bring the image upright
    bool isMirrored = false;
};

// Fills out for the camera and the world's up direction; returns |row1 . up|.
double rotationToUp(ImageOrientation& out, const CameraModel<double>& camera,
                    const SVector<3, double>& up);

}  // namespace Vorn
