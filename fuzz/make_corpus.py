#!/usr/bin/env python3
"""Writes the seed files of the fuzz targets that are generated rather than hand-written.

FuzzAsset: one small model per format, each prefixed with the byte that picks its extension
(the order of kExtensions in FuzzAsset.cpp). FuzzFont: small fonts cut from our own
res/ProFontWindows.ttf (needs Debian's python3-fonttools). Running it twice gives the same
files. Usage: fuzz/make_corpus.py
"""
import base64
import io
import json
import os
import struct

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(TOP, "fuzz", "corpus")

EXTENSIONS = [
    "obj", "ply", "md5mesh", "ogex", "nff", "glb", "gltf", "3ds", "stl", "off", "dae", "x",
    "ac", "ase", "smd", "ms3d", "md2", "md3", "mdl", "lwo", "b3d", "cob", "irrmesh",
    "xgl", "q3o", "raw", "ter", "hmp", "csm", "bvh", "ndo", "x3d", "amf", "fbx", "dxf",
    "iqm", "mdc", "sib", "3mf", "blend", "enff", "mesh.xml", "pmx", "3d", "uc",
]

TRIANGLE = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)]
QUAD = TRIANGLE + [(1.0, 1.0, 0.0)]


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as out:
        out.write(data)


def model(name, extension, data):
    if isinstance(data, str):
        data = data.encode()
    write("FuzzAsset", name, bytes([EXTENSIONS.index(extension)]) + data)


def ply_models():
    header = ("ply\nformat {0} 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
              "property float nx\nproperty float ny\nproperty float nz\n"
              "element face 2\nproperty list uchar int vertex_indices\nend_header\n")
    text = header.format("ascii") + "".join("%g %g %g 0 0 1\n" % v for v in QUAD) + "3 0 1 2\n3 1 3 2\n"
    model("quad-ascii.ply", "ply", text)
    body = b"".join(struct.pack("<6f", *v, 0, 0, 1) for v in QUAD)
    body += struct.pack("<B3i", 3, 0, 1, 2) + struct.pack("<B3i", 3, 1, 3, 2)
    model("quad-binary.ply", "ply", header.format("binary_little_endian").encode() + body)


def md5_model():
    verts = "".join("\tvert %d ( 0 0 ) %d 1\n" % (i, i) for i in range(3))
    weights = "".join("\tweight %d 0 1 ( %g %g %g )\n" % ((i,) + v) for i, v in enumerate(TRIANGLE))
    model("triangle.md5mesh", "md5mesh",
          'MD5Version 10\ncommandline ""\nnumJoints 1\nnumMeshes 1\njoints {\n\t"root" -1 ( 0 0 0 ) ( 0 0 0 )\n}\n'
          'mesh {\n\tshader "plain"\n\tnumverts 3\n' + verts + "\tnumtris 1\n\ttri 0 0 1 2\n\tnumweights 3\n" +
          weights + "}\n")


def ogex_model():
    model("triangle.ogex", "ogex",
          'Metric {string {"distance"} float {1}}\n'
          'GeometryNode $node1 {Name {string {"tri"}} ObjectRef {ref {$geometry1}}\n'
          ' Transform {float[16] {{1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1}}}}\n'
          'GeometryObject $geometry1 {Mesh (primitive = "triangles") {\n'
          ' VertexArray (attrib = "position") {float[3] {{0,0,0},{1,0,0},{0,1,0}}}\n'
          ' VertexArray (attrib = "normal") {float[3] {{0,0,1},{0,0,1},{0,0,1}}}\n'
          ' IndexArray {unsigned_int32[3] {{0,1,2}}}}}\n')


def nff_models():
    view = "v\nfrom 0 0 -5\nat 0 0 0\nup 0 1 0\nangle 45\nhither 1\nresolution 64 64\n"
    model("shapes.nff", "nff", view + "l 1 1 1\nf 1 0 0 1 0 0 0 1\np 3\n0 0 0\n1 0 0\n0 1 0\n"
          "pp 3\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\ns 0 0 0 1\nc 0 0 0 1 0 1 0 0.5\n")
    model("polygon.enff", "enff", "# enff\np 4\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n")


def gltf_buffer():
    positions = b"".join(struct.pack("<3f", *v) for v in TRIANGLE)
    normals = struct.pack("<9f", 0, 0, 1, 0, 0, 1, 0, 0, 1)
    indices = struct.pack("<3H", 0, 1, 2) + b"\0\0"
    return positions + normals + indices


def gltf_document(uri):
    buffer = gltf_buffer()
    document = {
        "asset": {"version": "2.0"},
        "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1}, "indices": 2}]}],
        "buffers": [{"byteLength": len(buffer)}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                        {"buffer": 0, "byteOffset": 36, "byteLength": 36},
                        {"buffer": 0, "byteOffset": 72, "byteLength": 6}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                       "min": [0, 0, 0], "max": [1, 1, 0]},
                      {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC3"},
                      {"bufferView": 2, "componentType": 5123, "count": 3, "type": "SCALAR"}],
    }
    if uri:
        document["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64.b64encode(buffer).decode()
    return document, buffer


def gltf_models():
    document, _ = gltf_document(True)
    model("triangle.gltf", "gltf", json.dumps(document, separators=(",", ":")))
    document, buffer = gltf_document(False)
    text = json.dumps(document, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    chunks = struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(buffer), b"BIN\0") + buffer
    model("triangle.glb", "glb", struct.pack("<4sII", b"glTF", 2, 12 + len(chunks)) + chunks)


def chunk3ds(ident, payload):
    return struct.pack("<HI", ident, 6 + len(payload)) + payload


def model_3ds():
    vertices = chunk3ds(0x4110, struct.pack("<H", 3) + b"".join(struct.pack("<3f", *v) for v in TRIANGLE))
    faces = chunk3ds(0x4120, struct.pack("<H4H", 1, 0, 1, 2, 7))
    mesh = chunk3ds(0x4100, vertices + faces)
    obj = chunk3ds(0x4000, b"tri\0" + mesh)
    model("triangle.3ds", "3ds", chunk3ds(0x4D4D, chunk3ds(0x0002, struct.pack("<I", 3)) + chunk3ds(0x3D3D, obj)))


def stl_models():
    model("triangle-ascii.stl", "stl", "solid t\nfacet normal 0 0 1\nouter loop\n" +
          "".join("vertex %g %g %g\n" % v for v in TRIANGLE) + "endloop\nendfacet\nendsolid t\n")
    body = struct.pack("<3f", 0, 0, 1) + b"".join(struct.pack("<3f", *v) for v in TRIANGLE) + b"\0\0"
    model("triangle-binary.stl", "stl", b"binary".ljust(80, b"\0") + struct.pack("<I", 1) + body)


def text_models():
    model("quad.off", "off", "OFF\n4 2 0\n" + "".join("%g %g %g\n" % v for v in QUAD) + "3 0 1 2\n3 1 3 2\n")
    model("triangle.dae", "dae",
          '<?xml version="1.0"?>\n<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">\n'
          '<asset><up_axis>Y_UP</up_axis></asset>\n<library_geometries><geometry id="g"><mesh>\n'
          '<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>\n'
          '<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>'
          '<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>\n'
          '<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>\n'
          '<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>\n'
          '</mesh></geometry></library_geometries>\n<library_visual_scenes><visual_scene id="s"><node id="n">'
          '<instance_geometry url="#g"/></node></visual_scene></library_visual_scenes>\n'
          '<scene><instance_visual_scene url="#s"/></scene>\n</COLLADA>\n')
    model("triangle.x", "x", "xof 0303txt 0032\nMesh {\n 3;\n 0;0;0;,\n 1;0;0;,\n 0;1;0;;\n 1;\n 3;0,1,2;;\n"
          " MeshNormals {\n  1;\n  0;0;1;;\n  1;\n  3;0,0,0;;\n }\n}\n")
    model("triangle.ac", "ac", 'AC3Db\nMATERIAL "m" rgb 1 1 1 amb 0.2 0.2 0.2 emis 0 0 0 spec 0 0 0 shi 10 trans 0\n'
          "OBJECT world\nkids 1\nOBJECT poly\nname \"t\"\nnumvert 3\n0 0 0\n1 0 0\n0 1 0\nnumsurf 1\n"
          "SURF 0x10\nmat 0\nrefs 3\n0 0 0\n1 1 0\n2 0 1\nkids 0\n")
    model("triangle.ase", "ase", '*3DSMAX_ASCIIEXPORT 200\n*GEOMOBJECT {\n *NODE_NAME "t"\n *MESH {\n'
          "  *MESH_NUMVERTEX 3\n  *MESH_NUMFACES 1\n  *MESH_VERTEX_LIST {\n   *MESH_VERTEX 0 0 0 0\n"
          "   *MESH_VERTEX 1 1 0 0\n   *MESH_VERTEX 2 0 1 0\n  }\n  *MESH_FACE_LIST {\n"
          "   *MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1 BC: 1 CA: 1 *MESH_SMOOTHING 1 *MESH_MTLID 0\n  }\n }\n}\n")
    model("triangle.smd", "smd", 'version 1\nnodes\n0 "root" -1\nend\nskeleton\ntime 0\n0 0 0 0 0 0 0\nend\n'
          "triangles\nplain\n0 0 0 0 0 0 1 0 0\n0 1 0 0 0 0 1 1 0\n0 0 1 0 0 0 1 0 1\nend\n")
    model("triangles.raw", "raw", "0 0 0 1 0 0 0 1 0\n1 0 0 1 1 0 0 1 0 0.5 0.5 0.5\n")
    model("triangle.irrmesh", "irrmesh",
          '<?xml version="1.0"?>\n<mesh xmlns="http://irrlicht.sourceforge.net/IRRMESH_09_2007" version="1.0">\n'
          '<buffer>\n<material><color name="Diffuse" value="ffffffff" /></material>\n'
          '<vertices type="standard" vertexCount="3">\n0 0 0 0 0 1 ffffffff 0 0\n1 0 0 0 0 1 ffffffff 1 0\n'
          '0 1 0 0 0 1 ffffffff 0 1\n</vertices>\n<indices indexCount="3">0 1 2</indices>\n</buffer>\n</mesh>\n')
    model("triangle.xgl", "xgl", '<WORLD><MESH ID="0"><MAT ID="0"><AMB>1,1,1</AMB><DIFF>1,1,1</DIFF></MAT>'
          '<P ID="0">0,0,0</P><P ID="1">1,0,0</P><P ID="2">0,1,0</P>'
          '<N ID="0">0,0,1</N><F><MATREF>0</MATREF><FV1><PREF>0</PREF><NREF>0</NREF></FV1><FV2><PREF>1</PREF><NREF>0</NREF></FV2>'
          '<FV3><PREF>2</PREF><NREF>0</NREF></FV3></F></MESH><OBJECT><MESHREF>0</MESHREF></OBJECT></WORLD>\n')
    model("skeleton.bvh", "bvh", "HIERARCHY\nROOT hip\n{\n OFFSET 0 0 0\n"
          " CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n JOINT a\n {\n  OFFSET 0 1 0\n"
          "  CHANNELS 3 Zrotation Xrotation Yrotation\n  End Site\n  {\n   OFFSET 0 1 0\n  }\n }\n}\n"
          "MOTION\nFrames: 1\nFrame Time: 0.033\n0 0 0 0 0 0 0 0 0\n")
    model("triangle.x3d", "x3d", '<?xml version="1.0" encoding="UTF-8"?>\n<X3D profile="Interchange" version="3.3">'
          '<Scene><Shape><IndexedFaceSet coordIndex="0 1 2 -1"><Coordinate point="0 0 0 1 0 0 0 1 0"/>'
          "</IndexedFaceSet></Shape></Scene></X3D>\n")
    vertex = "<vertex><coordinates><x>%g</x><y>%g</y><z>%g</z></coordinates></vertex>"
    model("triangle.amf", "amf", '<?xml version="1.0"?>\n<amf unit="millimeter"><object id="0"><mesh><vertices>' +
          "".join(vertex % v for v in TRIANGLE) +
          "</vertices><volume><triangle><v1>0</v1><v2>1</v2><v3>2</v3></triangle></volume></mesh></object></amf>\n")
    model("triangle.fbx", "fbx", "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n FBXHeaderVersion: 1003\n"
          ' FBXVersion: 7400\n}\nObjects:  {\n Geometry: 1, "Geometry::", "Mesh" {\n  Vertices: *9 {\n'
          "   a: 0,0,0,1,0,0,0,1,0\n  }\n  PolygonVertexIndex: *3 {\n   a: 0,1,-3\n  }\n }\n"
          ' Model: 2, "Model::t", "Mesh" {\n }\n}\nConnections:  {\n C: "OO",1,2\n C: "OO",2,0\n}\n')
    face = ["0", "3DFACE", "8", "0"]
    for corner, v in enumerate(TRIANGLE + [TRIANGLE[2]]):
        for axis in range(3):
            face += [str(10 * (axis + 1) + corner), "%g" % v[axis]]
    model("face.dxf", "dxf", "\n".join(["0", "SECTION", "2", "ENTITIES"] + face + ["0", "ENDSEC", "0", "EOF"]) + "\n")
    point = '<vertex><position x="%g" y="%g" z="%g"/><normal x="0" y="0" z="1"/></vertex>'
    model("triangle.mesh.xml", "mesh.xml",
          '<mesh><submeshes><submesh material="m" usesharedvertices="false"><faces count="1">'
          '<face v1="0" v2="1" v3="2"/></faces><geometry vertexcount="3">'
          '<vertexbuffer positions="true" normals="true">' + "".join(point % v for v in TRIANGLE) +
          "</vertexbuffer></geometry></submesh></submeshes></mesh>\n")


def ms3d_model():
    data = b"MS3D000000" + struct.pack("<i", 4)
    data += struct.pack("<H", 3) + b"".join(struct.pack("<B3fbB", 0, *v, -1, 1) for v in TRIANGLE)
    data += struct.pack("<H", 1) + struct.pack("<H3H9f3f3fBB", 0, 0, 1, 2, *([0, 0, 1] * 3), 0, 1, 0, 0, 0, 1, 1, 0)
    data += struct.pack("<H", 1) + struct.pack("<B32sH", 0, b"group", 1) + struct.pack("<Hb", 0, -1)
    data += struct.pack("<H", 0) + struct.pack("<ffi", 24, 0, 1) + struct.pack("<H", 0)
    model("triangle.ms3d", "ms3d", data)


def md2_model():
    frame = struct.pack("<3f3f16s", 1, 1, 1, 0, 0, 0, b"frame") + b"".join(
        struct.pack("<4B", int(v[0] * 100), int(v[1] * 100), int(v[2] * 100), 0) for v in TRIANGLE)
    st = struct.pack("<6h", 0, 0, 8, 0, 0, 8)
    tris = struct.pack("<6H", 0, 1, 2, 0, 1, 2)
    commands = struct.pack("<i", 0)
    offsets = 68
    ofs_st, ofs_tris = offsets, offsets + len(st)
    ofs_frames = ofs_tris + len(tris)
    ofs_commands = ofs_frames + len(frame)
    ofs_end = ofs_commands + len(commands)
    header = struct.pack("<4s16i", b"IDP2", 8, 8, 8, len(frame), 0, 3, 3, 1, 1, 1,
                         offsets, ofs_st, ofs_tris, ofs_frames, ofs_commands, ofs_end)
    model("triangle.md2", "md2", header + st + tris + frame + commands)


def lwo_model():
    def chunk(tag, payload):
        return tag + struct.pack(">I", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")
    points = chunk(b"PNTS", b"".join(struct.pack(">3f", *v) for v in TRIANGLE))
    polygons = chunk(b"POLS", b"FACE" + struct.pack(">H3H", 3, 0, 1, 2))
    layer = chunk(b"LAYR", struct.pack(">HH3f", 0, 0, 0, 0, 0) + b"\0\0")
    body = b"LWO2" + chunk(b"TAGS", b"plain\0") + layer + points + polygons
    model("triangle.lwo", "lwo", b"FORM" + struct.pack(">I", len(body)) + body)


def font_seeds():
    from fontTools import subset
    from fontTools.ttLib import TTFont
    source = os.path.join(TOP, "res", "ProFontWindows.ttf")
    for name, text, hinting in (("a-to-c.ttf", "abc", False), ("digits.ttf", "0123", False),
                                ("hinted-g.ttf", "g", True)):
        options = subset.Options()
        options.hinting = hinting
        options.desubroutinize = True
        options.name_IDs = [1, 2, 4]
        options.notdef_outline = True
        font = TTFont(source, recalcTimestamp=False)
        subsetter = subset.Subsetter(options)
        subsetter.populate(text=text)
        subsetter.subset(font)
        out = io.BytesIO()
        font.save(out)
        write("FuzzFont", name, out.getvalue())


def main():
    ply_models()
    md5_model()
    ogex_model()
    nff_models()
    gltf_models()
    model_3ds()
    stl_models()
    text_models()
    ms3d_model()
    md2_model()
    lwo_model()
    font_seeds()


if __name__ == "__main__":
    main()
