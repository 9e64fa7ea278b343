// glutSolidSphere and glutSolidCube, which emscripten's GLUT does not provide.
//
// Both build the same vertices, normals, triangles and winding as freeglut 3.4 and draw them
// in the same order (one triangle strip per stack of the sphere, triangles for the cube), so
// that the browser rasterises the same triangles as the desktop and the pictures match.
#include <GL/freeglut.h>

#include <cmath>
#include <vector>

namespace
{

// sin and cos at n + 1 even steps around a full circle (or a half one); the last entry closes
// the loop. A negative n goes round the other way. The float arithmetic is freeglut's, so the
// sphere's vertices come out the same to the last bit.
void circleTable(std::vector<GLfloat> &sines, std::vector<GLfloat> &cosines, int n, bool half)
{
    const int size = std::abs(n);
    const GLfloat angle = (half ? 1 : 2) * GLfloat(M_PI) / GLfloat(n == 0 ? 1 : n);
    sines.assign(size + 1, 0.0f);
    cosines.assign(size + 1, 0.0f);
    sines[0] = 0.0f;
    cosines[0] = 1.0f;
    for (int i = 1; i < size; ++i) {
        sines[i] = GLfloat(std::sin(double(angle * GLfloat(i))));
        cosines[i] = GLfloat(std::cos(double(angle * GLfloat(i))));
    }
    sines[size] = half ? 0.0f : sines[0];
    cosines[size] = half ? -1.0f : cosines[0];
}

// From client-side arrays drawn strip by strip, as freeglut draws the sphere, emscripten's
// emulation drew it black and misshapen; so each vertex goes through glNormal3fv and
// glVertex3fv, freeglut's way for OpenGL 1.0: the same triangles in the same order.
void drawIndexed(const GLfloat *vertices, const GLfloat *normals, GLenum mode,
                 const GLushort *indices, int parts, int indicesPerPart)
{
    for (int part = 0; part < parts; ++part) {
        glBegin(mode);
        for (int k = 0; k < indicesPerPart; ++k) {
            const int index = indices[part * indicesPerPart + k];
            glNormal3fv(normals + index * 3);
            glVertex3fv(vertices + index * 3);
        }
        glEnd();
    }
}

} // namespace

// A sphere about the origin with its poles on the z axis: a top and a bottom vertex and
// stacks - 1 rings of slices vertices, each normal the unit vector to its vertex.
void glutSolidSphere(GLdouble radius, GLint slices, GLint stacks)
{
    if (slices == 0 || stacks < 2)
        return;
    const GLfloat r = GLfloat(radius);
    std::vector<GLfloat> sines1, cosines1, sines2, cosines2;
    circleTable(sines1, cosines1, -slices, false);
    circleTable(sines2, cosines2, stacks, true);

    const int count = slices * (stacks - 1) + 2;
    std::vector<GLfloat> vertices, normals;
    vertices.reserve(count * 3);
    normals.reserve(count * 3);
    const auto add = [&](GLfloat x, GLfloat y, GLfloat z) {
        vertices.insert(vertices.end(), {x * r, y * r, z * r});
        normals.insert(normals.end(), {x, y, z});
    };
    add(0, 0, 1);
    for (int i = 1; i < stacks; ++i)
        for (int j = 0; j < slices; ++j)
            add(cosines1[j] * sines2[i], sines1[j] * sines2[i], cosines2[i]);
    add(0, 0, -1);

    // One strip per stack, each closed by repeating its first pair; top and bottom strips
    // fan round the pole vertex.
    std::vector<GLushort> strips;
    strips.reserve((slices + 1) * 2 * stacks);
    const auto pair = [&](int a, int b) {
        strips.insert(strips.end(), {GLushort(a), GLushort(b)});
    };
    for (int j = 0; j < slices; ++j)
        pair(j + 1, 0);
    pair(1, 0);
    for (int i = 0; i < stacks - 2; ++i) {
        const int offset = 1 + i * slices;
        for (int j = 0; j < slices; ++j)
            pair(offset + j + slices, offset + j);
        pair(offset + slices, offset);
    }
    const int offset = 1 + (stacks - 2) * slices;
    for (int j = 0; j < slices; ++j)
        pair(count - 1, offset + j);
    pair(count - 1, offset);

    drawIndexed(vertices.data(), normals.data(), GL_TRIANGLE_STRIP, strips.data(), stacks,
                (slices + 1) * 2);
}

// A cube about the origin: six faces of four vertices with the face's normal at each, every
// face split into the triangles (0, 1, 2) and (0, 2, 3), counter-clockwise seen from outside.
void glutSolidCube(GLdouble size)
{
    static const GLfloat corners[8][3] = {{.5f, .5f, .5f},   {-.5f, .5f, .5f},  {-.5f, -.5f, .5f},
                                          {.5f, -.5f, .5f},  {.5f, -.5f, -.5f}, {.5f, .5f, -.5f},
                                          {-.5f, .5f, -.5f}, {-.5f, -.5f, -.5f}};
    static const GLfloat faceNormals[6][3] = {{0, 0, 1},  {1, 0, 0},  {0, 1, 0},
                                              {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    static const int faces[6][4] = {{0, 1, 2, 3}, {0, 3, 4, 5}, {0, 5, 6, 1},
                                    {1, 6, 7, 2}, {7, 4, 3, 2}, {4, 7, 6, 5}};
    const GLfloat s = GLfloat(size);
    GLfloat vertices[6 * 4 * 3], normals[6 * 4 * 3];
    GLushort triangles[6 * 6];
    for (int face = 0; face < 6; ++face) {
        for (int k = 0; k < 4; ++k)
            for (int axis = 0; axis < 3; ++axis) {
                // freeglut leaves a unit cube's vertices unmultiplied.
                const GLfloat c = corners[faces[face][k]][axis];
                vertices[(face * 4 + k) * 3 + axis] = s == 1.0f ? c : s * c;
                normals[(face * 4 + k) * 3 + axis] = faceNormals[face][axis];
            }
        static const int split[6] = {0, 1, 2, 0, 2, 3};
        for (int k = 0; k < 6; ++k)
            triangles[face * 6 + k] = GLushort(face * 4 + split[k]);
    }
    drawIndexed(vertices, normals, GL_TRIANGLES, triangles, 1, 6 * 6);
}
