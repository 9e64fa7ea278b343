// SPDX-License-Identifier: MIT
// The frame tests' oracle on its own: its camera projects as GLU does, and it lights a pixel as
// worked out by hand. Runs without the program; GLU needs a current OpenGL context, which a
// window of the toolkit's own, on a private X server, gives it.
#include "ray_caster.h"
#include "virtual_display.h"

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace
{

void makeCurrentContext()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    startVirtualDisplay();
    int argc = 1;
    char name[] = "ray_caster_test";
    char *argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutCreateWindow(name);
}

// The program's camera, as it sets it up through GLU: its model-view and projection matrices
// for a window of this size.
struct GluCamera {
    GLdouble modelView[16], projection[16];
    GLint viewport[4];

    GluCamera(int width, int height) : viewport{0, 0, width, height}
    {
        makeCurrentContext();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(-3, 6, 7, 0, 3, 0, 0, 1, 0);
        glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(50, GLdouble(width) / height, 0.1, 100);
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
    }
    btVector3 project(const btVector3 &p) const
    {
        GLdouble x, y, z;
        EXPECT_TRUE(gluProject(p.x(), p.y(), p.z(), modelView, projection, viewport, &x, &y, &z));
        return btVector3(btScalar(x), btScalar(y), btScalar(z));
    }
    // A world point in eye coordinates.
    btVector3 toEye(const btVector3 &p) const
    {
        btVector3 e;
        for (int row = 0; row < 3; ++row)
            e[row] = btScalar(modelView[row] * p.x() + modelView[4 + row] * p.y() +
                              modelView[8 + row] * p.z() + modelView[12 + row]);
        return e;
    }
};

// Points all over the view: the scene's corners and centres, and points at either clipping
// distance's side of it.
const btVector3 pointsInView[] = {{0, 3, 0},    {-2, 7, 0},       {2, 2, 0},     {-2, 2, 0},
                                  {5, 0.1f, 5}, {-5, 0.1f, 5},    {5, 0.1f, -5}, {-5, 0.1f, -5},
                                  {0, 0.1f, 0}, {-2.5f, 5.5f, 6}, {10, -5, -30}, {-6, 8, -2}};

struct WindowSize {
    int width, height;
};

void PrintTo(const WindowSize &size, std::ostream *out)
{
    *out << size.width << " x " << size.height;
}

class RayCasterCamera : public ::testing::TestWithParam<WindowSize>
{
};

TEST_P(RayCasterCamera, ProjectsEveryPointWhereGluProjectPutsIt)
{
    const auto [width, height] = GetParam();
    const GluCamera glu(width, height);
    const Camera camera(width, height);
    for (const btVector3 &p : pointsInView) {
        SCOPED_TRACE("(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ", " +
                     std::to_string(p.z()) + ")");
        const btVector3 expected = glu.project(p), projected = camera.project(p);
        // Single precision against GLU's double: a thousandth of a pixel.
        EXPECT_NEAR(projected.x(), expected.x(), 1e-3f);
        EXPECT_NEAR(projected.y(), expected.y(), 1e-3f);
        EXPECT_NEAR(projected.z(), -glu.toEye(p).z(), 1e-4f) << "distance in front of the eye";
        // The ray through the pixel a point lands on leads back to the point.
        const btVector3 ray = camera.rayThrough(projected.x(), projected.y());
        EXPECT_LT((ray - (p - camera.eye).normalized()).length(), 1e-5f);
    }
    // The light's place in the world, seen from the eye, is where the program puts it.
    const btVector3 light = glu.toEye(lightPosition(camera));
    EXPECT_LT((light - btVector3(2, 5, 4)).length(), 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(RayCaster, RayCasterCamera,
                         ::testing::Values(WindowSize{400, 400}, WindowSize{800, 400},
                                           WindowSize{300, 500}),
                         [](const auto &info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

const GLfloat floorColour[] = {0.55f, 0.64f, 0.36f, 1};
const GLfloat ballColour[] = {0.06f, 0.29f, 0.65f, 1};

// A floor like the program's: 10 x 0.2 x 10, its top face at y = 0.1, turned half about x.
Scene floorOnly(int width, int height)
{
    const Camera camera(width, height);
    btTransform pose(btQuaternion(1, 0, 0, 0), btVector3(0, 0, 0));
    // A ball out of sight, behind the eye.
    return {camera,
            lightPosition(camera),
            camera.eye - camera.forward * 10,
            0.5f,
            ballColour,
            {{pose, btVector3(5, 0.1f, 5), floorSlab, floorColour}}};
}

// Worked out by hand, for a 400 x 400 window:
//   forward = (3, -3, -7) / sqrt(67), right = forward x (0, 1, 0) normalised = (7, 0, 3) /
//   sqrt(58), up = right x forward = (9, 58, -21) / sqrt(3886); the light at eye (2, 5, 4) is (-3,
//   6, 7) + 2 right + 5 up - 4 forward = (-1.9059, 12.1181, 9.5242). The floor's centre (0, 0.1, 0)
//   is 75.7 / sqrt(67) = 9.2482 in front of the eye, 0 to the right and -168.2 / sqrt(3886) =
//   -2.6982 up; the focal length is 200 / tan 25 degrees = 428.90 pixels, so it lands at (200, 200
//   - 428.90 * 2.6982 / 9.2482) = (200, 74.87): pixel (200, 74), whose centre is half a pixel off.
//   There the light is (-1.9059, 12.0181, 9.5242) away, 15.4524 long: it meets the upward
//   normal at cos = 12.0181 / 15.4524 = 0.77775, and 255 (0.04 + diffuse 0.77775) is
//   (119.28, 137.13, 81.60).
TEST(RayCaster, LightsAPixelOfTheFloorAsWorkedOutByHand)
{
    const Scene scene = floorOnly(400, 400);
    EXPECT_LT((scene.light - btVector3(-1.9059f, 12.1181f, 9.5242f)).length(), 1e-3f);
    const btVector3 centre = scene.camera.project(btVector3(0, 0.1f, 0));
    EXPECT_NEAR(centre.x(), 200, 1e-3f);
    EXPECT_NEAR(centre.y(), 74.87f, 1e-2f);

    const std::vector<Hit> hits = castPixels(scene, 400, 400);
    const Hit &hit = hits[74 * 400 + 200];
    ASSERT_EQ(hit.surface, floorSlab);
    EXPECT_TRUE(hit.sure);
    EXPECT_LT((hit.normal - btVector3(0, 1, 0)).length(), 1e-5f) << "the floor's top face";
    EXPECT_NEAR(hit.point.y(), 0.1f, 1e-5f);
    EXPECT_LT(btVector3(hit.point.x(), 0, hit.point.z()).length(), 0.02f) << "near its centre";
    const btVector3 colour = litColour(hit.point, hit.normal, hit.diffuse, scene.light);
    EXPECT_NEAR(colour.x(), 119.28f, 0.3f);
    EXPECT_NEAR(colour.y(), 137.13f, 0.3f);
    EXPECT_NEAR(colour.z(), 81.60f, 0.3f);

    // Beyond the floor's far edge, nothing: the clear colour.
    const btVector3 beyond = scene.camera.project(btVector3(0, 0.1f, -5.5f));
    EXPECT_EQ(hits[size_t(beyond.y()) * 400 + size_t(beyond.x())].surface, background);
}

TEST(RayCaster, ABallHidesWhatIsBehindItAndItsFacetedOutlineIsLeftUnsure)
{
    Scene scene = floorOnly(400, 400);
    const Camera &camera = scene.camera;
    // In front of the floor's centre, as seen from the eye.
    const btVector3 toFloor = (btVector3(0, 0.1f, 0) - camera.eye).normalized();
    scene.ballCentre = camera.eye + toFloor * 5;
    scene.ballRadius = 1;
    const Hit middle = cast(scene, camera.eye, toFloor);
    EXPECT_EQ(middle.surface, ball);
    EXPECT_NEAR(middle.distance, 4, 1e-4f);
    EXPECT_LT((middle.normal + toFloor).length(), 1e-4f) << "facing the eye";
    EXPECT_EQ(middle.diffuse, ballColour);

    // Rays passing the centre at 0.98, 0.995 and 1.01 radii: inside the facets' outline, between
    // it and the sphere's, and outside both. The centre is 5 from the eye, so a ray sin(a) * 5
    // off it is at the angle a to the line through it.
    const btVector3 side = toFloor.cross(camera.up).normalized();
    const std::pair<float, Surface> passes[] = {
        {0.98f, ball}, {0.995f, background}, {1.01f, floorSlab}};
    for (const auto &[offset, surface] : passes) {
        SCOPED_TRACE(std::to_string(offset) + " radii off the centre");
        const float sine = offset / 5, cosine = std::sqrt(1 - sine * sine);
        const Hit hit = cast(scene, camera.eye, toFloor * cosine + side * sine);
        EXPECT_EQ(hit.sure, surface != background) << "sure of what the ray meets";
        if (hit.sure) {
            EXPECT_EQ(hit.surface, surface);
        }
    }
}

} // namespace
