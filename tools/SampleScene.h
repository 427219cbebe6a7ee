// A small synthetic capture scene: a lit, textured subject (a sphere) on a darker backdrop, seen
// by a ring of cameras, and the sensor that records each view as a Bayer mosaic with shot and
// read noise. Only the description and the rendering live here; writing files is the caller's.
//
// Everything is a pure function of its inputs (the noise comes from a counter-based generator
// keyed by seed, image and pixel), so a capture is the same bits on every machine and for any
// number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace samplescene {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// A pinhole camera without lens distortion, in the coordinates of the decoded image: pixel (x, y)
// has its centre at the integer point (x, y), x to the right and y upwards, over the window
// [0, width) x [0, height). World y points up. The rows of rotation are the camera's axes in
// world coordinates: image x (right), image y (up) and the axis pointing back from the view
// towards the camera (a proper rotation). A point p at depth Z = -(row 2 . (p - position)) > 0
// is seen at (cx + focal X / Z, cy + focal Y / Z), X and Y its row 0 and row 1 components.
struct Camera {
    Vec3 position;
    double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double focal = 1;       // in pixels
    double cx = 0, cy = 0;  // principal point
    unsigned width = 0, height = 0;
};

// The subject: a sphere around the origin whose texture (a warm, mottled surface with a grid of
// darker lines) gives the sharpening something to work on.
struct Subject {
    double radius = 1.0;
};

// The subject as a triangle mesh: a latitude-longitude sphere, triangles wound counter-clockwise
// seen from outside. Texture coordinates lie on a (rings + 1) x (segments + 1) grid over the
// whole texture (u with longitude, v with latitude, v = 1 at the north pole); each triangle
// corner names one of them.
struct SubjectMesh {
    std::vector<Vec3> vertices;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    std::vector<std::array<float, 2>> texCoords;
    std::vector<std::array<std::uint32_t, 3>> cornerTexCoords;
};

// About `triangles` triangles (at least 8) on the sphere of the given radius.
SubjectMesh sphereMesh(double radius, std::size_t triangles);

// Light: a directional key light plus ambient light; radiances are relative to the sensor's
// white level (1 = saturation).
struct Lighting {
    Vec3 towardsLight{0.45, 0.6, -0.66};  // from the surface towards the light
    double key = 0.62;
    double ambient = 0.07;
    double backdrop = 0.03;  // the darker background behind the subject
};

struct Scene {
    Subject subject;
    SubjectMesh mesh;
    Lighting lighting;
    std::vector<Camera> cameras;
};

inline constexpr std::size_t kDefaultTriangles = 20000;

// count cameras of width x height pixels on a ring around the subject (looking at its centre,
// slightly from above), the subject filling about two thirds of the image height; the second
// camera (of two or more) is rolled a quarter turn about its viewing axis. The subject is meshed
// with about `triangles` triangles.
Scene turntableScene(unsigned count, unsigned width, unsigned height,
                     std::size_t triangles = kDefaultTriangles);

// Linear RGB radiance of camera i's view of the mesh: width x height pixels of three floats, top
// row (y = height - 1) first. A pixel shows the subject when its centre is covered by the mesh
// (see coverageMask), shaded as the sphere at the point of the nearest triangle hit; otherwise
// the backdrop.
std::vector<float> renderView(const Scene& scene, std::size_t camera);

// The pixels of camera i whose centre the mesh covers with a triangle facing the camera as the
// nearest one: width x height bytes, 1 covered, 0 not, top row first.
std::vector<std::uint8_t> coverageMask(const Scene& scene, std::size_t camera);

// The sphere's colour (linear radiance) at unit normal n, for texture images of the subject.
std::array<double, 3> subjectColour(const Scene& scene, Vec3 n);

// The camera's sensor: a 14-bit range in 16-bit samples, an RGGB colour filter and the
// camera's own response to neutral grey (its white balance).
struct Sensor {
    std::uint32_t blackLevel = 2048;
    std::uint32_t whiteLevel = 16383;
    double electronsPerUnit = 1.6;            // conversion gain: shot noise is sqrt(signal / this)
    double readNoise = 3.0;                   // in raw units
    float neutral[3] = {0.52f, 1.0f, 0.71f};  // raw response of each channel to white
};

// The raw mosaic of a rendered view (RGGB: red at even rows and columns, blue at odd ones):
// black level + radiance scaled to the sensor's range and by its neutral, with Gaussian shot
// and read noise keyed by seed and image, rounded and clipped to [0, whiteLevel].
std::vector<std::uint16_t> exposeMosaic(const std::vector<float>& radiance, unsigned width,
                                        unsigned height, const Sensor& sensor, std::uint64_t seed,
                                        std::uint64_t image);

}  // namespace samplescene
