// SPDX-License-Identifier: MIT AND SGI-B-2.0
// gluLookAt below follows Mesa GLU's src/libutil/project.c, whose notice this is:
//
// SGI FREE SOFTWARE LICENSE B (Version 2.0, Sept. 18, 2008)
// Copyright (C) 1991-2000 Silicon Graphics, Inc. All Rights Reserved.
//
// Permission is hereby granted, free of charge, to any person obtaining a copy of this
// software and associated documentation files (the "Software"), to deal in the Software
// without restriction, including without limitation the rights to use, copy, modify, merge,
// publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons
// to whom the Software is furnished to do so, subject to the following conditions:
//
// The above copyright notice including the dates of first publication and either this
// permission notice or a reference to http://oss.sgi.com/projects/FreeB/ shall be included
// in all copies or substantial portions of the Software.
//
// THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,
// INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR
// PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL SILICON GRAPHICS, INC. BE LIABLE FOR ANY
// CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE,
// ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN
// THE SOFTWARE.
//
// Except as contained in this notice, the name of Silicon Graphics, Inc. shall not be used
// in advertising or otherwise to promote the sale, use or other dealings in this Software
// without prior written authorization from Silicon Graphics, Inc.
//
// gluLookAt as GLU defines it: multiplies the current matrix by the camera's view.
//
// Emscripten's gluLookAt (3.1.6 in Debian 12 and 3.1.69 in Debian 13 alike) hands its
// arguments to its matrix library in the wrong order (the current matrix where the eye
// belongs), so the matrix is left unchanged and the frame is drawn from the origin looking
// down -z. Defined here, this one is linked instead. The float
// arithmetic follows Mesa's GLU, which the desktop program uses, so both views match.
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>

namespace
{

void normalize(GLfloat v[3])
{
    const GLfloat length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0.0f)
        return;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

void cross(const GLfloat a[3], const GLfloat b[3], GLfloat out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace

extern "C" void gluLookAt(GLdouble eyeX, GLdouble eyeY, GLdouble eyeZ, GLdouble centerX,
                          GLdouble centerY, GLdouble centerZ, GLdouble upX, GLdouble upY,
                          GLdouble upZ)
{
    GLfloat forward[3] = {GLfloat(centerX - eyeX), GLfloat(centerY - eyeY),
                          GLfloat(centerZ - eyeZ)};
    GLfloat up[3] = {GLfloat(upX), GLfloat(upY), GLfloat(upZ)};
    normalize(forward);
    GLfloat side[3];
    cross(forward, up, side);
    normalize(side);
    cross(side, forward, up);

    // Column-major: the rows of the rotation are side, up and -forward.
    const GLfloat m[16] = {side[0], up[0], -forward[0], 0, side[1], up[1], -forward[1], 0,
                           side[2], up[2], -forward[2], 0, 0,       0,     0,           1};
    glMultMatrixf(m);
    glTranslatef(GLfloat(-eyeX), GLfloat(-eyeY), GLfloat(-eyeZ));
}
