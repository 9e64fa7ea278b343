// SPDX-License-Identifier: MIT AND X11
// The sphere and cube below follow freeglut 3.4's fg_geometry.c, whose notice this is:
//
// Copyright (c) 1999-2000 Pawel W. Olszta. All Rights Reserved.
//
// Permission is hereby granted, free of charge, to any person obtaining a copy of this
// software and associated documentation files (the "Software"), to deal in the Software
// without restriction, including without limitation the rights to use, copy, modify, merge,
// publish, distribute, sublicense, and/or sell copies or substantial portions of the
// Software.
//
// The above copyright notice and this permission notice shall be included in all copies or
// substantial portions of the Software.
//
// THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,
// INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR
// PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL PAWEL W. OLSZTA BE LIABLE FOR ANY CLAIM,
// DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING
// FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
// SOFTWARE.
//
// Except as contained in this notice, the name of Pawel W. Olszta shall not be used in
// advertising or otherwise to promote the sale, use or other dealings in this Software
// without prior written authorization from Pawel W. Olszta.
//
// glutSolidSphere and glutSolidCube, which emscripten's GLUT does not provide (neither 3.1.6 in
// Debian 12 nor 3.1.69 in Debian 13).
//
// Both build the same vertices, normals, triangles and winding as freeglut 3.4 and draw them
// in the same order (one triangle strip per stack of the sphere, triangles for the cube), so
// that the browser rasterises the same triangles as the desktop and the pictures match. Each
// vertex goes through glNormal and glVertex, freeglut's way for OpenGL 1.0: drawn from
// client-side arrays strip by strip, as freeglut draws on newer OpenGL, emscripten's emulation
// made the sphere black and misshapen.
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
    std::vector<GLfloat> normals;
    normals.reserve(count * 3);
    normals.insert(normals.end(), {0, 0, 1});
    for (int i = 1; i < stacks; ++i)
        for (int j = 0; j < slices; ++j)
            normals.insert(normals.end(),
                           {cosines1[j] * sines2[i], sines1[j] * sines2[i], cosines2[i]});
    normals.insert(normals.end(), {0, 0, -1});

    const auto pair = [&](int a, int b) {
        for (const int index : {a, b}) {
            const GLfloat *n = &normals[size_t(index) * 3];
            glNormal3fv(n);
            glVertex3f(n[0] * r, n[1] * r, n[2] * r);
        }
    };
    // One strip per stack, each closed by repeating its first pair; the top and bottom strips
    // fan round their pole vertex.
    glBegin(GL_TRIANGLE_STRIP);
    for (int j = 0; j < slices; ++j)
        pair(j + 1, 0);
    pair(1, 0);
    glEnd();
    for (int i = 0; i < stacks - 2; ++i) {
        const int offset = 1 + i * slices;
        glBegin(GL_TRIANGLE_STRIP);
        for (int j = 0; j < slices; ++j)
            pair(offset + j + slices, offset + j);
        pair(offset + slices, offset);
        glEnd();
    }
    const int offset = 1 + (stacks - 2) * slices;
    glBegin(GL_TRIANGLE_STRIP);
    for (int j = 0; j < slices; ++j)
        pair(count - 1, offset + j);
    pair(count - 1, offset);
    glEnd();
}

// A cube about the origin: six faces of four corners with the face's normal at each, every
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
    static const int split[6] = {0, 1, 2, 0, 2, 3};
    const GLfloat s = GLfloat(size);
    glBegin(GL_TRIANGLES);
    for (int face = 0; face < 6; ++face)
        for (const int k : split) {
            const GLfloat *c = corners[faces[face][k]];
            glNormal3fv(faceNormals[face]);
            // freeglut leaves a unit cube's vertices unmultiplied.
            if (s == 1.0f)
                glVertex3fv(c);
            else
                glVertex3f(s * c[0], s * c[1], s * c[2]);
        }
    glEnd();
}
