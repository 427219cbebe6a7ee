/*
 * Renders the synthetic capture scene and turns a rendered view into a raw sensor mosaic.
 * turntableScene meshes the sphere with sphereMesh and places the cameras. renderView and
 * coverageMask each call rasterise, which finds the nearest triangle at every pixel centre.
 * renderView then shades covered pixels as the sphere at the hit point and every other pixel as
 * the backdrop, and exposeMosaic samples one channel per pixel with noise. The noise comes from
 * mix over counters, with no state carried between calls, so the OpenMP loops write disjoint
 * pixels and give the same result for any thread count.
 */
#include "SampleScene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace samplescene {

namespace {

constexpr double pi = 3.14159265358979323846;

Vec3 operator+(Vec3 a, Vec3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
double dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 normalized(Vec3 a)
{
    return a * (1.0 / std::sqrt(dot(a, a)));
}

// SplitMix64 finaliser: a well-mixed 64-bit hash of a counter.
std::uint64_t mix(std::uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in (0, 1]: never 0, so that its logarithm is finite.
double unitInterval(std::uint64_t h)
{
    // h >> 11 keeps 53 bits (0 to 2^53 - 1); adding 1 and scaling by 2^-53 gives 2^-53 up to
    // exactly 1.
    return (double(h >> 11) + 1.0) * (1.0 / 9007199254740992.0);
}

// Value noise on the integer lattice of 3-D space, smoothly interpolated, in [0, 1].
double latticeValue(long long x, long long y, long long z, std::uint64_t salt)
{
    std::uint64_t h = mix(salt ^ std::uint64_t(x));
    h = mix(h ^ std::uint64_t(y));
    h = mix(h ^ std::uint64_t(z));
    // Unlike unitInterval this lies in [0, 1), with 0 possible.
    return double(h >> 11) * (1.0 / 9007199254740992.0);
}

double valueNoise(Vec3 p, std::uint64_t salt)
{
    const double fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
    // Flooring before the cast sends negative coordinates to the lower cell: -0.5 falls in cell
    // -1, not 0.
    const long long ix = (long long)fx, iy = (long long)fy, iz = (long long)fz;
    // Smoothstep 3t^2 - 2t^3 has zero slope at t = 0 and 1, so the noise has no creases at cell
    // faces.
    auto fade = [](double t) { return t * t * (3 - 2 * t); };
    const double tx = fade(p.x - fx), ty = fade(p.y - fy), tz = fade(p.z - fz);
    auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
    double c[2][2];
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            c[dz][dy] = lerp(latticeValue(ix, iy + dy, iz + dz, salt),
                             latticeValue(ix + 1, iy + dy, iz + dz, salt), tx);
    // Trilinear blend of the eight corner values: along x in the loop, then y, then z.
    return lerp(lerp(c[0][0], c[0][1], ty), lerp(c[1][0], c[1][1], ty), tz);
}

// Four octaves of value noise, in [0, 1].
double fractalNoise(Vec3 p, std::uint64_t salt)
{
    // Weights 0.5, 0.25, 0.125 and 0.0625 add to 0.9375; dividing by total keeps the result in [0,
    // 1]. Each octave uses its own salt and 2.03 times the previous frequency.
    double sum = 0, weight = 0.5, total = 0;
    for (int octave = 0; octave < 4; ++octave) {
        sum += weight * valueNoise(p, salt + std::uint64_t(octave));
        total += weight;
        weight *= 0.5;
        p = p * 2.03;
    }
    return sum / total;
}

// 1 away from the texture's grid lines, falling to 0 on them (lines every 15 degrees of
// longitude and latitude, a little under one degree wide).
double gridFactor(Vec3 n)
{
    const double degrees = 180.0 / pi;
    const double lon = std::atan2(n.x, n.z) * degrees;
    const double lat = std::asin(std::clamp(n.y, -1.0, 1.0)) * degrees;
    auto distanceToLine = [](double angle) {
        // Distance to the nearest multiple of 15: for 44 degrees r = 14 and the distance is
        // min(14, 1) = 1.
        const double r = std::fmod(std::fabs(angle), 15.0);
        return std::min(r, 15.0 - r);
    };
    // Longitude lines crowd towards the poles: measure them along the parallel.
    const double dLon = distanceToLine(lon) * std::cos(lat / degrees);
    const double d = std::min(dLon, distanceToLine(lat));
    // 0 within 0.25 degrees of a line, 1 from 0.75 degrees on, linear between: d = 0.5 gives 0.5.
    return std::clamp((d - 0.25) / 0.5, 0.0, 1.0);
}

struct Rgb {
    double r, g, b;
};

Rgb subjectRadiance(const Scene& scene, Vec3 n)
{
    const double mottle = fractalNoise(n * 5.0, 17);
    const double speckle = valueNoise(n * 60.0, 91);
    // The grid only darkens its lines to 35 percent.
    const double grid = 0.35 + 0.65 * gridFactor(n);
    const double shade = grid * (0.72 + 0.28 * mottle) * (0.93 + 0.07 * speckle);
    const Lighting& l = scene.lighting;
    // Lambert term clamped at 0, so sides turned away from the key light get ambient light alone.
    const double light = l.ambient + l.key * std::max(0.0, dot(n, normalized(l.towardsLight)));
    return {0.86 * shade * light, 0.62 * shade * light, 0.47 * shade * light};
}

// The backdrop depends only on the viewing direction, like a distant cloth.
Rgb backdropRadiance(const Scene& scene, Vec3 direction)
{
    const double weave = fractalNoise(direction * 9.0, 5);
    // The weave varies the level between 0.75 and 1.25 times the lighting's backdrop value.
    const double level = scene.lighting.backdrop * (0.75 + 0.5 * weave);
    return {0.85 * level, 0.92 * level, 1.0 * level};
}

// The nearest triangle at every pixel centre of camera c, by the camera's own projection:
// width x height entries, top row first, -1 where no triangle covers the centre.
struct Raster {
    std::vector<std::int32_t> triangle;
    std::vector<double> depth;  // distance along the pixel's ray
};

// Row r of the rotation: camera axis r (image x, image y, back towards the camera) in world
// coordinates.
Vec3 rowOf(const Camera& c, int r)
{
    return {c.rotation[r][0], c.rotation[r][1], c.rotation[r][2]};
}

// The unit ray direction through the centre of pixel (x, y).
Vec3 pixelRay(const Camera& c, double x, double y)
{
    // The camera looks along minus row 2. This inverts the projection used in rasterise, so the
    // ray through a projected point passes through that point.
    return normalized(rowOf(c, 0) * ((x - c.cx) / c.focal) + rowOf(c, 1) * ((y - c.cy) / c.focal) -
                      rowOf(c, 2));
}

Raster rasterise(const Scene& scene, const Camera& c)
{
    // Starting at -1 and infinite depth lets the first triangle that covers a centre take it.
    const std::size_t pixels = std::size_t(c.width) * c.height;
    Raster out{std::vector<std::int32_t>(pixels, -1),
               std::vector<double>(pixels, std::numeric_limits<double>::infinity())};
    const SubjectMesh& mesh = scene.mesh;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        Vec3 corner[3];
        double px[3], py[3];
        bool visible = true;
        for (int k = 0; k < 3; ++k) {
            corner[k] = mesh.vertices[mesh.triangles[t][k]];
            const Vec3 d = corner[k] - c.position;
            // Depth along the viewing axis; row 2 points back towards the camera, hence the minus
            // sign.
            const double z = -dot(rowOf(c, 2), d);
            // A triangle with any corner on or behind the camera plane is skipped whole, because
            // its projection is undefined.
            if (!(z > 0)) {
                visible = false;
                break;
            }
            px[k] = c.cx + c.focal * dot(rowOf(c, 0), d) / z;
            py[k] = c.cy + c.focal * dot(rowOf(c, 1), d) / z;
        }
        const double area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
        // Zero projected area means the triangle is seen edge-on and has no inside.
        if (!visible || area == 0)
            continue;
        // Only integer pixel centres within the projected bounding box, clipped to the window, are
        // tested; a box off screen gives x0 > x1 or y0 > y1, and the loops do not run.
        const double x0 = std::max(0.0, std::ceil(std::min({px[0], px[1], px[2]})));
        const double x1 = std::min(c.width - 1.0, std::floor(std::max({px[0], px[1], px[2]})));
        const double y0 = std::max(0.0, std::ceil(std::min({py[0], py[1], py[2]})));
        const double y1 = std::min(c.height - 1.0, std::floor(std::max({py[0], py[1], py[2]})));
        const Vec3 normal = cross(corner[1] - corner[0], corner[2] - corner[0]);
        for (double y = y0; y <= y1; ++y) {
            for (double x = x0; x <= x1; ++x) {
                // Barycentric weights of the centre, each the signed sub-area over the area.
                bool inside = true;
                for (int k = 0; k < 3 && inside; ++k) {
                    const int a = (k + 1) % 3, b = (k + 2) % 3;
                    const double w =
                        ((px[b] - px[a]) * (y - py[a]) - (x - px[a]) * (py[b] - py[a])) / area;
                    // Dividing by the signed area makes the weights non-negative inside for either
                    // winding, so triangles facing away are rasterised too.
                    inside = w >= 0;
                }
                if (!inside)
                    continue;
                const Vec3 ray = pixelRay(c, x, y);
                // The normal is not normalised; s below does not depend on its length.
                const double along = dot(normal, ray);
                if (along == 0)
                    continue;
                // Distance along the unit ray to the triangle's plane, so depth is true distance
                // from the camera.
                const double s = dot(normal, corner[0] - c.position) / along;
                // Rows are stored top first while y grows upwards: with height 4, y = 0 lands in
                // row 3.
                const std::size_t i = std::size_t(c.height - 1 - y) * c.width + std::size_t(x);
                // Strictly nearer only: on a tie the triangle seen first keeps the pixel.
                if (s < out.depth[i]) {
                    out.depth[i] = s;
                    out.triangle[i] = std::int32_t(t);
                }
            }
        }
    }
    return out;
}

bool facesCamera(const Scene& scene, const Camera& c, std::int32_t t)
{
    const auto& tri = scene.mesh.triangles[std::size_t(t)];
    const Vec3 a = scene.mesh.vertices[tri[0]];
    const Vec3 normal = cross(scene.mesh.vertices[tri[1]] - a, scene.mesh.vertices[tri[2]] - a);
    // Positive when the camera is on the side towards which the corners turn counter-clockwise
    // (the outside for sphereMesh).
    return dot(normal, c.position - a) > 0;
}

}  // namespace

// Solving 4n(n - 1) = T gives n = (1 + sqrt(1 + T)) / 2. For 20000 that is 71.2, so 71 rings, 142
// segments and 19880 triangles; the minimum is 2 rings, giving 8.
SubjectMesh sphereMesh(double radius, std::size_t triangles)
{
    // 4 n (n - 1) triangles for n rings of latitude and 2 n segments of longitude.
    const std::size_t rings =
        std::max<std::size_t>(2, std::size_t(std::lround((1 + std::sqrt(1.0 + triangles)) / 2)));
    const std::size_t segments = 2 * rings;
    SubjectMesh m;
    auto point = [&](std::size_t i, std::size_t j) {
        // Latitude runs from +pi/2 at ring 0 to -pi/2 at ring `rings`; longitude from -pi at
        // segment 0 to +pi at segment `segments`.
        const double lat = pi / 2 - pi * double(i) / double(rings);
        const double lon = -pi + 2 * pi * double(j) / double(segments);
        return Vec3{std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)} *
               radius;
    };
    // One north pole, rings - 1 rings of `segments` vertices each, then one south pole.
    m.vertices.push_back(point(0, 0));
    for (std::size_t i = 1; i < rings; ++i)
        for (std::size_t j = 0; j < segments; ++j)
            m.vertices.push_back(point(i, j));
    m.vertices.push_back(point(rings, 0));
    const std::uint32_t south = std::uint32_t(m.vertices.size() - 1);
    auto vertex = [&](std::size_t i, std::size_t j) -> std::uint32_t {
        if (i == 0)
            return 0;
        if (i == rings)
            return south;
        // j % segments maps the seam column j = segments back onto column 0, so the seam shares
        // vertices.
        return std::uint32_t(1 + (i - 1) * segments + j % segments);
    };
    // The texture grid keeps segments + 1 columns, so the seam has separate corners at u = 0 and u
    // = 1.
    for (std::size_t i = 0; i <= rings; ++i)
        for (std::size_t j = 0; j <= segments; ++j)
            m.texCoords.push_back(
                {float(double(j) / double(segments)), float(1 - double(i) / double(rings))});
    auto tex = [&](std::size_t i, std::size_t j) { return std::uint32_t(i * (segments + 1) + j); };
    for (std::size_t i = 0; i < rings; ++i) {
        for (std::size_t j = 0; j < segments; ++j) {
            // a = (i, j), b = (i, j + 1), c = (i + 1, j), d = (i + 1, j + 1): (a, c, d) and
            // (a, d, b) face outwards; the poles keep only the one that is not degenerate.
            if (i + 1 < rings || i == 0) {
                m.triangles.push_back({vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1)});
                m.cornerTexCoords.push_back({tex(i, j), tex(i + 1, j), tex(i + 1, j + 1)});
            }
            if (i > 0) {
                m.triangles.push_back({vertex(i, j), vertex(i + 1, j + 1), vertex(i, j + 1)});
                m.cornerTexCoords.push_back({tex(i, j), tex(i + 1, j + 1), tex(i, j + 1)});
            }
        }
    }
    return m;
}

Scene turntableScene(unsigned count, unsigned width, unsigned height, std::size_t triangles)
{
    Scene scene;
    scene.mesh = sphereMesh(scene.subject.radius, triangles);
    const double distance = 3.2;
    const double elevation = 15.0 * pi / 180.0;
    for (unsigned k = 0; k < count; ++k) {
        // Cameras are evenly spaced in azimuth: with 4, at 0, 90, 180 and 270 degrees.
        const double azimuth = 2.0 * pi * k / std::max(count, 1u);
        Camera c;
        // At distance 3.2 from the origin, 15 degrees up; azimuth 0 puts the camera on the
        // negative z side.
        c.position = {distance * std::cos(elevation) * std::sin(azimuth),
                      distance * std::sin(elevation),
                      -distance * std::cos(elevation) * std::cos(azimuth)};
        const Vec3 forward = normalized(Vec3{} - c.position);
        // forward x up points right in the image, and x x forward points up; with -forward these
        // make a proper rotation.
        Vec3 x = normalized(cross(forward, Vec3{0, 1, 0}));
        Vec3 y = cross(x, forward);
        if (k == 1) {  // a quarter turn about the viewing axis
            const Vec3 oldX = x;
            // The roll maps x to the old y and y to minus the old x, which keeps the rotation
            // proper.
            x = y;
            y = oldX * -1.0;
        }
        const Vec3 rows[3] = {x, y, forward * -1.0};
        for (int r = 0; r < 3; ++r) {
            c.rotation[r][0] = rows[r].x;
            c.rotation[r][1] = rows[r].y;
            c.rotation[r][2] = rows[r].z;
        }
        // The subject sits a little right of and below the image centre, so that a view turned
        // or flipped by mistake does not cover the same pixels.
        c.focal = double(height);
        // For 1000 x 800 pixels, cx = 539.5 and cy = 351.5. The subject's centre projects onto
        // (cx, cy), which is right of centre, and below it because y points up.
        c.cx = (width - 1) / 2.0 + 0.04 * width;
        c.cy = (height - 1) / 2.0 - 0.06 * height;
        c.width = width;
        c.height = height;
        scene.cameras.push_back(c);
    }
    return scene;
}

std::array<double, 3> subjectColour(const Scene& scene, Vec3 n)
{
    // Normalising here lets callers pass a normal of any length.
    const Rgb s = subjectRadiance(scene, normalized(n));
    return {s.r, s.g, s.b};
}

std::vector<float> renderView(const Scene& scene, std::size_t camera)
{
    // at() throws for a camera index out of range.
    const Camera& c = scene.cameras.at(camera);
    const Raster raster = rasterise(scene, c);
    std::vector<float> out(std::size_t(c.width) * c.height * 3);

#pragma omp parallel for schedule(static)
    // The loop counter is signed for OpenMP; rasterise has already run serially, and each row
    // writes only its own pixels.
    for (long long row = 0; row < (long long)c.height; ++row) {
        // Output row 0 is the top, at image y = height - 1.
        const double y = double(c.height - 1) - double(row);
        for (unsigned col = 0; col < c.width; ++col) {
            const std::size_t i = std::size_t(row) * c.width + col;
            const Vec3 d = pixelRay(c, col, y);
            Rgb colour = backdropRadiance(scene, d);
            if (raster.triangle[i] >= 0)
                colour = subjectRadiance(scene, normalized(c.position + d * raster.depth[i]));
            float* px = &out[i * 3];
            px[0] = float(colour.r);
            px[1] = float(colour.g);
            px[2] = float(colour.b);
        }
    }
    return out;
}

std::vector<std::uint8_t> coverageMask(const Scene& scene, std::size_t camera)
{
    const Camera& c = scene.cameras.at(camera);
    const Raster raster = rasterise(scene, c);
    std::vector<std::uint8_t> mask(raster.triangle.size(), 0);
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = raster.triangle[i] >= 0 && facesCamera(scene, c, raster.triangle[i]) ? 1 : 0;
    return mask;
}

std::vector<std::uint16_t> exposeMosaic(const std::vector<float>& radiance, unsigned width,
                                        unsigned height, const Sensor& sensor, std::uint64_t seed,
                                        std::uint64_t image)
{
    std::vector<std::uint16_t> mosaic(std::size_t(width) * height);
    // With the default Sensor, 16383 - 2048 = 14335 raw units between black and saturation.
    const double range = double(sensor.whiteLevel) - double(sensor.blackLevel);
    // The key differs per image, so each exposure gets its own noise while the same seed and image
    // repeat exactly.
    const std::uint64_t key = mix(mix(seed) ^ image);

#pragma omp parallel for schedule(static)
    for (long long row = 0; row < (long long)height; ++row) {
        for (unsigned col = 0; col < width; ++col) {
            const std::size_t i = std::size_t(row) * width + col;
            // RGGB: red at (even, even), blue at (odd, odd), green elsewhere.
            const int channel = (row & 1) + (col & 1);
            const double signal =
                std::max(0.0, double(radiance[i * 3 + channel]) * sensor.neutral[channel] * range);
            // Shot and read noise add in variance: a signal of 1000 at 1.6 units per electron with
            // read noise 3 gives sqrt(625 + 9), about 25.2.
            const double sigma =
                std::sqrt(signal / sensor.electronsPerUnit + sensor.readNoise * sensor.readNoise);
            const std::uint64_t h = mix(key ^ (std::uint64_t(i) * 2));
            const double u1 = unitInterval(h);
            const double u2 = unitInterval(mix(h ^ 0xA5A5A5A5A5A5A5A5ull));
            // Box-Muller transform; u1 never reaching 0 keeps the logarithm finite.
            const double gauss = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * pi * u2);
            const double value = std::round(sensor.blackLevel + signal + sigma * gauss);
            // Clamping before the cast keeps values out of reach of uint16 wrap-around.
            mosaic[i] = std::uint16_t(std::clamp(value, 0.0, double(sensor.whiteLevel)));
        }
    }
    return mosaic;
}

}  // namespace samplescene
