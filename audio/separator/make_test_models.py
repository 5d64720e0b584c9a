#!/usr/bin/python3
"""Writes small stand-ins for the two separation models, with their real tensor names
and shapes and simple known operations, one folder per kind:

  ones/      masks = 1 + 0i (the voice estimate is the whole window);
             stems_spec = the input four times (stem 4 is the normalised input)
  half/      masks = 0.5 + 0i
  square/    masks = the input spectrum itself (the estimate is the spectrum squared)
  short/     masks with half the values; stems_spec with only 4 channels
  misnamed/  the output is called "mask" / "stems"

Usage: make_test_models.py OUTPUT_DIR
"""
import os
import sys

from onnx import TensorProto, helper, save

STANDARD = "duality_kara2_student_core_t1100.onnx"
LARGE = "scnet-large.int8.onnx"
STANDARD_SHAPE = [1, 2050, 1100, 2]
LARGE_SHAPE = [1, 4, 2049, 476]


def model(nodes, input_name, input_shape, output_name, output_shape, initializers=()):
    graph = helper.make_graph(
        nodes, "stand_in",
        [helper.make_tensor_value_info(input_name, TensorProto.FLOAT, input_shape)],
        [helper.make_tensor_value_info(output_name, TensorProto.FLOAT, output_shape)],
        initializer=list(initializers))
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    return m


def constant_mask(re, im, output="masks"):
    zero = helper.make_tensor("zero", TensorProto.FLOAT, [1], [0.0])
    value = helper.make_tensor("value", TensorProto.FLOAT, [1, 1, 1, 2], [re, im])
    nodes = [helper.make_node("Mul", ["stft_repr", "zero"], ["zeros"]),
             helper.make_node("Add", ["zeros", "value"], [output])]
    return model(nodes, "stft_repr", STANDARD_SHAPE, output, STANDARD_SHAPE, [zero, value])


def square_mask():
    nodes = [helper.make_node("Identity", ["stft_repr"], ["masks"])]
    return model(nodes, "stft_repr", STANDARD_SHAPE, "masks", STANDARD_SHAPE)


def short_mask():
    starts = helper.make_tensor("starts", TensorProto.INT64, [1], [0])
    ends = helper.make_tensor("ends", TensorProto.INT64, [1], [1])
    axes = helper.make_tensor("axes", TensorProto.INT64, [1], [3])
    nodes = [helper.make_node("Slice", ["stft_repr", "starts", "ends", "axes"], ["masks"])]
    return model(nodes, "stft_repr", STANDARD_SHAPE, "masks", [1, 2050, 1100, 1], [starts, ends, axes])


def stems(output="stems_spec", copies=4):
    if copies == 1:
        nodes = [helper.make_node("Identity", ["mix_spec"], [output])]
    else:
        nodes = [helper.make_node("Concat", ["mix_spec"] * copies, [output], axis=1)]
    return model(nodes, "mix_spec", LARGE_SHAPE, output, [1, 4 * copies, 2049, 476])


def main():
    root = sys.argv[1]
    kinds = {
        "ones": (constant_mask(1.0, 0.0), stems()),
        "half": (constant_mask(0.5, 0.0), None),
        "square": (square_mask(), None),
        "short": (short_mask(), stems(copies=1)),
        "misnamed": (constant_mask(1.0, 0.0, output="mask"), stems(output="stems")),
    }
    for kind, (standard, large) in kinds.items():
        folder = os.path.join(root, kind)
        os.makedirs(folder, exist_ok=True)
        save(standard, os.path.join(folder, STANDARD))
        if large is not None:
            save(large, os.path.join(folder, LARGE))


if __name__ == "__main__":
    main()
