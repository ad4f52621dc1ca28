#!/usr/bin/python3
"""Writes a method-2 model of the box [0,2]^3 meshed by gmsh (needs python3-gmsh):
input.dat, input.fmm and the surface mesh in the fixture format (box.mesh).

Usage: bench/aca_box.py FOLDER SIZE CONDITIONS E
  SIZE        element size (0.1: some 5,600 elements)
  CONDITIONS  u      the displacement u = eps x prescribed everywhere
              mixed  u prescribed where x < 0.6, the traction of the same field elsewhere
  E           Young's modulus (nu = 0.3)
The input.fmm is the one mkmodel writes for method 2: leaves of 50, tol 1e-6.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import gmsh_fixtures  # noqa: E402

EPS = [[1.0e-3, 0.3e-3, 0.2e-3], [0.3e-3, -0.5e-3, 0.4e-3], [0.2e-3, 0.4e-3, 0.7e-3]]
NU = 0.3


def main(folder, size, conditions, E):
    mesh = os.path.join(folder, "box.mesh")
    gmsh_fixtures.box_fixture(mesh, "box [0,2]^3 meshed by gmsh (tetrahedra, size %g)" % size, size)
    with open(mesh) as f:
        f.readline()
        nnode, nelem = map(int, f.readline().split())
        nodes = [tuple(map(float, f.readline().split())) for _ in range(nnode)]
        tris = [tuple(map(int, f.readline().split())) for _ in range(nelem)]
    mu, lam = E / (2 * (1 + NU)), E * NU / ((1 + NU) * (1 - 2 * NU))
    tr = EPS[0][0] + EPS[1][1] + EPS[2][2]
    sigma = [[lam * tr * (i == j) + 2 * mu * EPS[i][j] for j in range(3)] for i in range(3)]
    lines = []
    for e, (a, b, c) in enumerate(tris):
        p, q, r = nodes[a - 1], nodes[b - 1], nodes[c - 1]
        x = [(p[i] + q[i] + r[i]) / 3 for i in range(3)]
        u = [q[i] - p[i] for i in range(3)]
        v = [r[i] - p[i] for i in range(3)]
        n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
        length = sum(t * t for t in n) ** 0.5
        n = [t / length for t in n]
        held = conditions == "u" or x[0] < 0.6
        values = [sum((EPS if held else sigma)[k][j] * (x if held else n)[j] for j in range(3)) for k in range(3)]
        t = 1 if held else 2
        lines.append("%d %d %d %d %d %d %d %r %r %r" % ((e + 1, a, b, c, t, t, t) + tuple(values)))
    with open(os.path.join(folder, "input.dat"), "w") as f:
        f.write("gmsh box, size %g, %s conditions, E %g\n2\n%d %d 0\n0\n%r %r\n1 0\nNodes\n"
                % (size, conditions, E, nelem, nnode, E, NU))
        for k, x in enumerate(nodes):
            f.write("%d %r %r %r\n" % ((k + 1,) + tuple(x)))
        f.write("Elements\n" + "\n".join(lines) + "\n")
    cap = max(2000, 2 * nelem)
    with open(os.path.join(folder, "input.fmm"), "w") as f:
        f.write("50 20 10 17 1e-06\n0 %d %d 50 2\n" % (cap, cap))


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]), sys.argv[3], float(sys.argv[4]))
