/*
 * Both loaders fail on every call and leave a reason string for the caller to report.
 */
#include "app/CaptureSurface.h"

bool loadSurface(CaptureSurface& surface, const std::string&, std::string& reason)
{
    // Assigning a fresh object clears loaded, cameraCount and both metadata strings.
    surface = CaptureSurface();
    reason = "surface files are not supported in this build";
    return false;
}

bool loadCameras(CaptureSurface& surface, const std::string&, std::string& reason)
{
    surface.cameraCount = 0;
    reason = "camera models are not supported in this build";
    return false;
}
