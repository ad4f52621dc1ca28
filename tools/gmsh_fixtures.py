#!/usr/bin/python3
"""Writes the unstructured surface-mesh fixtures of the tests with gmsh.

Run with Debian's python3-gmsh: /usr/bin/python3 tools/gmsh_fixtures.py tests/fixtures
The meshes are committed, so the tests do not depend on gmsh or its version.

Fixture format (text): a comment line, "NNODE NELEM", NNODE lines "x y z",
NELEM lines "n1 n2 n3" (1-based, normals out of the solid by the right-hand rule).
"""
import sys

import gmsh


def surface_mesh(size, grading=None):
    """Triangles of the boundary of the current model, oriented outward."""
    gmsh.option.setNumber("Mesh.MeshSizeMin", size if grading is None else 0)
    gmsh.option.setNumber("Mesh.MeshSizeMax", size)
    gmsh.option.setNumber("Mesh.Algorithm", 6)  # Frontal-Delaunay
    gmsh.option.setNumber("Mesh.RandomSeed", 1)
    if grading is not None:
        grading()
    gmsh.model.mesh.generate(3)
    tags, coords, _ = gmsh.model.mesh.getNodes()
    index = {int(t): i + 1 for i, t in enumerate(tags)}
    nodes = [tuple(coords[3 * i:3 * i + 3]) for i in range(len(tags))]
    tris = []
    for dim, tag in gmsh.model.getEntities(2):
        types, _, enodes = gmsh.model.mesh.getElements(dim, tag)
        for t, en in zip(types, enodes):
            if t != 2:
                continue
            for k in range(0, len(en), 3):
                tris.append([index[int(en[k])], index[int(en[k + 1])], index[int(en[k + 2])]])
    # Keep only the nodes on the surface, renumbered in order of first use.
    used = {}
    for tri in tris:
        for v in tri:
            used.setdefault(v, len(used) + 1)
    order = sorted(used, key=used.get)
    nodes = [nodes[v - 1] for v in order]
    tris = [[used[v] for v in tri] for tri in tris]
    return nodes, tris


def orient_outward(nodes, tris, inside):
    """Flips triangles whose normal points towards `inside` (convex solids)."""
    out = []
    for a, b, c in tris:
        p, q, r = nodes[a - 1], nodes[b - 1], nodes[c - 1]
        u = [q[i] - p[i] for i in range(3)]
        v = [r[i] - p[i] for i in range(3)]
        n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
        cen = [(p[i] + q[i] + r[i]) / 3 - inside[i] for i in range(3)]
        out.append([a, b, c] if sum(n[i] * cen[i] for i in range(3)) > 0 else [a, c, b])
    return out


def orient_closed(nodes, tris):
    """Orients every triangle like its neighbours across shared edges, then
    turns each closed piece outward by the sign of its enclosed volume (for
    solids that are not convex)."""
    edges = {}
    for i, (a, b, c) in enumerate(tris):
        for p, q in ((a, b), (b, c), (c, a)):
            edges.setdefault(frozenset((p, q)), []).append(i)
    tris = [list(t) for t in tris]
    seen = [False] * len(tris)
    for start in range(len(tris)):
        if seen[start]:
            continue
        seen[start] = True
        piece, queue = [start], [start]
        while queue:
            i = queue.pop()
            a, b, c = tris[i]
            for p, q in ((a, b), (b, c), (c, a)):
                for j in edges[frozenset((p, q))]:
                    if seen[j]:
                        continue
                    x, y, z = tris[j]
                    # A neighbour oriented alike runs the shared edge the other way.
                    if (p, q) in ((x, y), (y, z), (z, x)):
                        tris[j] = [x, z, y]
                    seen[j] = True
                    piece.append(j)
                    queue.append(j)
        volume = 0.0
        for i in piece:
            p, q, r = (nodes[v - 1] for v in tris[i])
            volume += (p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0])
                       + p[2] * (q[0] * r[1] - q[1] * r[0]))
        if volume < 0:
            for i in piece:
                tris[i] = [tris[i][0], tris[i][2], tris[i][1]]
    return tris


def write(path, comment, nodes, tris):
    with open(path, "w") as f:
        f.write("# " + comment + "\n")
        f.write("%d %d\n" % (len(nodes), len(tris)))
        for x in nodes:
            f.write("%r %r %r\n" % tuple(float(v) for v in x))
        for t in tris:
            f.write("%d %d %d\n" % tuple(t))


def box_fixture(path, comment, size, grading=None, edges=(2, 2, 2)):
    """The box [0,a]x[0,b]x[0,c] (edges, [0,2]^3 by default) meshed by gmsh in
    tetrahedra; its boundary written to path."""
    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)
    gmsh.model.add("box")
    gmsh.model.occ.addBox(0, 0, 0, *edges)
    gmsh.model.occ.synchronize()
    nodes, tris = surface_mesh(size, grading)
    write(path, comment, nodes, orient_outward(nodes, tris, tuple(0.5 * e for e in edges)))
    gmsh.finalize()


def block(folder):
    box_fixture(folder + "/block_2x2x2.mesh", "box [0,2]^3 meshed by gmsh (tetrahedra, size 0.25): its boundary",
                0.25)


def steel_block(folder):
    """A block of 0.04 x 0.04 x 0.06 (metres) as engineers mesh it: its faces x = 0.04
    and y = 0.04 lie a third of the height from its centre, and a crack may stand at a
    third of its height."""
    box_fixture(folder + "/block_4x4x6.mesh",
                "box [0,0.04]x[0,0.04]x[0,0.06] meshed by gmsh (tetrahedra, size 0.005): its boundary", 0.005,
                edges=(0.04, 0.04, 0.06))


def threshold_grading(distance, size_min, size_max, dist_min, dist_max):
    """Sizes from size_min within dist_min of what `distance` names, growing
    linearly to size_max at dist_max: the background mesh size."""
    f = gmsh.model.mesh.field
    dist = f.add("Distance")
    distance(f, dist)
    thr = f.add("Threshold")
    f.setNumber(thr, "InField", dist)
    f.setNumber(thr, "SizeMin", size_min)
    f.setNumber(thr, "SizeMax", size_max)
    f.setNumber(thr, "DistMin", dist_min)
    f.setNumber(thr, "DistMax", dist_max)
    f.setAsBackgroundMesh(thr)
    gmsh.option.setNumber("Mesh.MeshSizeExtendFromBoundary", 0)
    gmsh.option.setNumber("Mesh.MeshSizeFromPoints", 0)
    gmsh.option.setNumber("Mesh.MeshSizeFromCurvature", 0)


def graded_block(folder):
    """The same box with its top face z = 2 meshed five times finer than the
    bottom: elements from 0.08 on the top face to 0.4."""

    def grading():
        top = [t for d, t in gmsh.model.getEntities(2)
               if abs(gmsh.model.occ.getCenterOfMass(2, t)[2] - 2) < 1e-9]
        threshold_grading(lambda f, dist: f.setNumbers(dist, "SurfacesList", top), 0.08, 0.4, 0.05, 1.5)

    box_fixture(folder + "/graded_block.mesh",
                "box [0,2]^3 meshed by gmsh (tetrahedra, size 0.08 on the face z = 2 growing to 0.4): its boundary",
                0.4, grading)


def point_refined_block(folder):
    """The box refined toward the centre of its top face, (1, 1, 2), which lies on
    two of its mid-planes: elements from 0.005 there to 0.5 (sizes 1:128)."""

    def grading():
        point = gmsh.model.occ.addPoint(1, 1, 2)
        gmsh.model.occ.synchronize()
        threshold_grading(lambda f, dist: f.setNumbers(dist, "PointsList", [point]), 0.005, 0.5, 0.01, 1.5)

    box_fixture(folder + "/point_refined_block.mesh",
                "box [0,2]^3 meshed by gmsh (tetrahedra, size 0.005 at (1,1,2) growing to 0.5): its boundary",
                0.5, grading)


def penny(folder, size):
    """The disc of radius 1 in the plane z = 0 meshed in triangles of the given
    size, normals +z: one face of a penny-shaped crack."""
    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)
    gmsh.model.add("disc")
    gmsh.model.occ.addDisk(0, 0, 0, 1, 1)
    gmsh.model.occ.synchronize()
    gmsh.option.setNumber("Mesh.MeshSizeMin", size)
    gmsh.option.setNumber("Mesh.MeshSizeMax", size)
    gmsh.option.setNumber("Mesh.Algorithm", 6)
    gmsh.option.setNumber("Mesh.RandomSeed", 1)
    gmsh.model.mesh.generate(2)
    tags, coords, _ = gmsh.model.mesh.getNodes()
    index = {int(t): i + 1 for i, t in enumerate(tags)}
    # The plane is z = 0 exactly: the crack's faces are coincident, not nearly so.
    nodes = [(coords[3 * i], coords[3 * i + 1], 0.0) for i in range(len(tags))]
    tris = []
    for dim, tag in gmsh.model.getEntities(2):
        types, _, enodes = gmsh.model.mesh.getElements(dim, tag)
        for t, en in zip(types, enodes):
            if t == 2:
                tris += [[index[int(en[k])], index[int(en[k + 1])], index[int(en[k + 2])]]
                         for k in range(0, len(en), 3)]
    out = []
    for a, b, c in tris:
        p, q, r = nodes[a - 1], nodes[b - 1], nodes[c - 1]
        nz = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])
        out.append([a, b, c] if nz > 0 else [a, c, b])
    write(folder + "/penny_%g.mesh" % size, "disc of radius 1 in z = 0 meshed by gmsh (size %g), normals +z" % size,
          nodes, out)
    gmsh.finalize()
def l_bracket(folder):
    """An L-shaped body, [0,3]x[0,1]x[0,1] joined to [0,1]x[0,1]x[0,3]: flat faces
    meeting at convex and re-entrant edges, coarse (size 0.3) and finer (0.2)."""
    for name, size in (("l_bracket_coarse.mesh", 0.3), ("l_bracket.mesh", 0.2)):
        gmsh.initialize()
        gmsh.option.setNumber("General.Terminal", 0)
        gmsh.model.add("l_bracket")
        a = gmsh.model.occ.addBox(0, 0, 0, 3, 1, 1)
        b = gmsh.model.occ.addBox(0, 0, 0, 1, 1, 3)
        gmsh.model.occ.fuse([(3, a)], [(3, b)])
        gmsh.model.occ.synchronize()
        nodes, tris = surface_mesh(size)
        write(folder + "/" + name,
              "L-shaped body [0,3]x[0,1]x[0,1] + [0,1]x[0,1]x[0,3] meshed by gmsh (tetrahedra, size %g): "
              "its boundary" % size, nodes, orient_closed(nodes, tris))
        gmsh.finalize()


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "tests/fixtures"
    block(folder)
    graded_block(folder)
    point_refined_block(folder)
    penny(folder, 0.2)
    penny(folder, 0.1)
    l_bracket(folder)
    steel_block(folder)
