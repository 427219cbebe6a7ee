#pragma once
// The textured surface of a capture and its cameras, as far as the driver needs them.
//
// This build reads neither surface files nor camera models: loadSurface and loadCameras say so,
// and the driver then stops with its "failed to load surface" message.

#include <cstddef>
#include <string>

struct CaptureSurface {
    bool loaded = false;          // a surface was read
    std::size_t cameraCount = 0;  // camera models loaded, one per raw image in listing order

    // Metadata values of the surface; empty for an absent key.
    const std::string& captureSystem() const { return captureSystem_; }
    const std::string& captureContext() const { return captureContext_; }

    std::string captureSystem_;
    std::string captureContext_;
};

// Reads the surface file (textures yes, thumbnail no, stored transform applied). False with the
// reason in `reason`.
bool loadSurface(CaptureSurface& surface, const std::string& path, std::string& reason);

// Loads one camera model per raw image of the folder that holds the surface file. False with the
// reason in `reason`.
bool loadCameras(CaptureSurface& surface, const std::string& path, std::string& reason);
