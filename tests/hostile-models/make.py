#!/usr/bin/python3
"""Write the hostile model files: small files of many formats whose counts, indices or
references lie, each of which must load as an asset without a mesh, without a crash and
within the importer's memory budget.

Usage: /usr/bin/python3 tests/hostile-models/make.py   (writes beside this script)
"""

import json
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
files = {}


def ply_binary(vertex_count, faces, declared_faces=None):
    declared_faces = len(faces) if declared_faces is None else declared_faces
    head = ("ply\nformat binary_little_endian 1.0\n"
            f"element vertex {vertex_count}\nproperty float x\nproperty float y\nproperty float z\n"
            "property float nx\nproperty float ny\nproperty float nz\n"
            f"element face {declared_faces}\nproperty list uchar int vertex_indices\nend_header\n").encode()
    body = b"".join(struct.pack("<6f", i, i % 2, 0, 0, 0, 1) for i in range(3))
    for face in faces:
        body += struct.pack("<B", len(face)) + b"".join(struct.pack("<i", v) for v in face)
    return head + body


files["faces_past_vertices.ply"] = ply_binary(3, [(0, 1, 1000), (0, 1, 2)])
files["negative_index.ply"] = ply_binary(3, [(0, -7, 2)])
files["huge_counts.ply"] = ply_binary(3, [(0, 1, 2)], declared_faces=2000000000)
files["huge_vertex_count.ply"] = (b"ply\nformat ascii 1.0\nelement vertex 3000000000\nproperty float x\n"
                                  b"property float y\nproperty float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n")

md5_head = ('MD5Version 10\ncommandline ""\nnumJoints 1\nnumMeshes 1\n'
            'joints {\n\t"origin" -1 ( 0 0 0 ) ( 0 0 0 )\n}\n')


def md5(verts, tris, weights, numverts=None, numweights=None, numtris=None):
    text = md5_head + 'mesh {\n\tshader "x"\n'
    text += f"\tnumverts {len(verts) if numverts is None else numverts}\n"
    for i, (first, count) in verts:
        text += f"\tvert {i} ( 0 0 ) {first} {count}\n"
    text += f"\tnumtris {len(tris) if numtris is None else numtris}\n"
    for i, tri in enumerate(tris):
        text += f"\ttri {i} {tri[0]} {tri[1]} {tri[2]}\n"
    text += f"\tnumweights {len(weights) if numweights is None else numweights}\n"
    for i, joint in enumerate(weights):
        text += f"\tweight {i} {joint} 1 ( {i} 0 0 )\n"
    return (text + "}\n").encode()


good_verts = [(0, (0, 1)), (1, (1, 1)), (2, (2, 1))]
files["weights_past_end.md5mesh"] = md5([(0, (0, 1)), (1, (1, 1)), (2, (900000, 50))], [(0, 1, 2)], [0, 0, 0])
files["vertex_number_past_end.md5mesh"] = md5([(0, (0, 1)), (1, (1, 1)), (7000000, (2, 1))], [(0, 1, 2)], [0, 0, 0])
files["triangle_past_vertices.md5mesh"] = md5(good_verts, [(0, 1, 99999)], [0, 0, 0])
files["joint_past_joints.md5mesh"] = md5(good_verts, [(0, 1, 2)], [0, 5, 0])
files["huge_counts.md5mesh"] = md5(good_verts, [(0, 1, 2)], [0, 0, 0], numverts=1500000000,
                                   numweights=1500000000, numtris=1500000000)

ogex_mesh = ('GeometryNode {{ ObjectRef {{ref {{{ref}}}}} }}\n'
             'GeometryObject $geom {{ Mesh {{ VertexArray (attrib = "position") {{ float[3] {{ {verts} }} }}\n'
             'VertexArray (attrib = "normal") {{ float[3] {{ {verts} }} }}\n'
             'IndexArray {{ unsigned_int32[3] {{ {tris} }} }} }} }}\n')
files["index_past_vertices.ogex"] = ogex_mesh.format(
    ref="$geom", verts="{0,0,0},{1,0,0},{0,1,0}", tris="{0,1,1000000}").encode()
files["missing_object.ogex"] = ogex_mesh.format(
    ref="$nothing", verts="{0,0,0},{1,0,0},{0,1,0}", tris="{0,1,2}").encode()
files["empty_arrays.ogex"] = ogex_mesh.format(ref="$geom", verts="", tris="{0,1,2}").encode()
files["wrong_width.ogex"] = (b'GeometryNode { ObjectRef {ref {$geom}} }\nGeometryObject $geom { Mesh {\n'
                             b'VertexArray (attrib = "position") { float[2] { {0,0},{1,0},{0,1} } }\n'
                             b'IndexArray { unsigned_int32[2] { {0,1},{2,5} } } } }\n')

files["tessellated_sphere.nff"] = b"tess 30\ns 0 0 0 1\n"
files["tessellated_cone.nff"] = b"tess 2000000000\nc\n0 0 0 1\n0 1 0 0.5\n"
files["huge_polygon.nff"] = b"f 1 1 1 0 0 0 0 0\np 2000000000\n0 0 0\n1 0 0\n0 1 0\n"
files["huge_patch.nff"] = b"pp 1500000000\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n"


def glb(document, binary=b""):
    text = json.dumps(document).encode()
    text += b" " * (-len(text) % 4)
    binary += b"\0" * (-len(binary) % 4)
    chunks = struct.pack("<I4s", len(text), b"JSON") + text
    if binary:
        chunks += struct.pack("<I4s", len(binary), b"BIN\0") + binary
    return struct.pack("<4sII", b"glTF", 2, 12 + len(chunks)) + chunks


def gltf_mesh(count, index_count, buffer_length, index_offset=36):
    return {
        "asset": {"version": "2.0"},
        "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
        "buffers": [{"byteLength": buffer_length}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                        {"buffer": 0, "byteOffset": index_offset, "byteLength": 12}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": count, "type": "VEC3",
             "min": [0, 0, 0], "max": [1, 1, 0]},
            {"bufferView": 1, "componentType": 5125, "count": index_count, "type": "SCALAR"}],
    }


triangle = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
files["huge_accessor.glb"] = glb(gltf_mesh(1000000000, 3, 48), triangle + struct.pack("<3I", 0, 1, 2))
files["huge_index_accessor.glb"] = glb(gltf_mesh(3, 1000000000, 48), triangle + struct.pack("<3I", 0, 1, 2))
files["index_past_vertices.glb"] = glb(gltf_mesh(3, 3, 48), triangle + struct.pack("<3I", 0, 1, 900000))
files["view_past_buffer.glb"] = glb(gltf_mesh(3, 3, 48, index_offset=4000000000),
                                    triangle + struct.pack("<3I", 0, 1, 2))
files["huge_buffer.glb"] = glb(dict(gltf_mesh(3, 3, 48), buffers=[{"byteLength": 4000000000}]),
                               triangle + struct.pack("<3I", 0, 1, 2))


def chunk(kind, body):
    return struct.pack("<HI", kind, 6 + len(body)) + body


def three_ds(vertex_count, vertices, faces, face_count=None):
    points = struct.pack("<H", vertex_count) + b"".join(struct.pack("<3f", *v) for v in vertices)
    face_count = len(faces) if face_count is None else face_count
    polys = struct.pack("<H", face_count) + b"".join(struct.pack("<4H", a, b, c, 0) for a, b, c in faces)
    mesh = chunk(0x4100, chunk(0x4110, points) + chunk(0x4120, polys))
    return chunk(0x4D4D, chunk(0x3D3D, chunk(0x4000, b"box\0" + mesh)))


corners = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
files["faces_past_vertices.3ds"] = three_ds(3, corners, [(0, 1, 60000)])
files["counts_past_data.3ds"] = three_ds(65535, corners, [(0, 1, 2)], face_count=65535)
files["chunk_past_file.3ds"] = struct.pack("<HI", 0x4D4D, 0x7FFFFFF0) + chunk(0x3D3D, b"\0" * 8)

files["faces_past_vertices.off"] = b"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 70000\n"
files["huge_counts.off"] = b"OFF\n2000000000 2000000000 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"
files["huge_face.off"] = b"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n2000000000 0 1 2\n"

files["huge_count.stl"] = b"\0" * 80 + struct.pack("<I", 0x7FFFFFFF) + b"\0" * 50
files["faces_past_vertices.x"] = (b"xof 0303txt 0032\nMesh m {\n3;\n0;0;0;,\n1;0;0;,\n0;1;0;;\n"
                                  b"1;\n3;0;1;99999;;\n}\n")
files["huge_counts.x"] = b"xof 0303txt 0032\nMesh m {\n2000000000;\n0;0;0;,\n1;0;0;;\n1;\n3;0;1;2;;\n}\n"
files["refs_past_vertices.ac"] = (b"AC3Db\nOBJECT world\nkids 1\nOBJECT poly\nnumvert 3\n0 0 0\n1 0 0\n0 1 0\n"
                                  b"numsurf 1\nSURF 0x10\nmat 0\nrefs 3\n0 0 0\n1 0 0\n90000 0 0\nkids 0\n")
files["huge_counts.ac"] = b"AC3Db\nOBJECT world\nkids 1\nOBJECT poly\nnumvert 2000000000\n0 0 0\nkids 0\n"
files["faces_past_vertices.obj"] = b"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 80000//1\n"
files["faces_past_vertices.dae"] = b"""<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>
<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 77777</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node><instance_geometry url="#g"/></node></visual_scene>
</library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>
"""

# Inputs the model fuzzer found (fuzz/corpus/FuzzAsset), without the byte that picks their extension.
fuzz_corpus = os.path.join(here, "..", "..", "fuzz", "corpus", "FuzzAsset")
for found, extension in [("found-bvh-no-frames-use-after-free", "bvh"),
                         ("found-dae-null-dereference", "dae"),
                         ("found-enff-polygon-aborts-in-post-processing", "enff"),
                         ("found-ply-aborts-in-post-processing", "ply"),
                         ("found-ply-damaged-end-header-hang", "ply")]:
    with open(os.path.join(fuzz_corpus, found), "rb") as source:
        files[found + "." + extension] = source.read()[1:]

for name, data in sorted(files.items()):
    with open(os.path.join(here, name), "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode())
