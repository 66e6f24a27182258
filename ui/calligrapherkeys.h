#ifndef CALLIGRAPHERKEYS_H
#define CALLIGRAPHERKEYS_H

// Page keys of the calligraphers, indexed by the ids the recognizer returns:
// four masters for each of seal, clerical, regular, running and cursive script.
inline constexpr int calligrapherCount = 20;
inline constexpr const char *calligrapherKeys[calligrapherCount] = {
    "ls",  "lyb", "dsr", "wcs", // 李斯 李阳冰 邓石如 吴昌硕
    "cy",  "zf",  "jn",  "ybs", // 蔡邕 郑簠 金农 伊秉绶
    "oyx", "yzq", "lgq", "zmf", // 欧阳询 颜真卿 柳公权 赵孟頫
    "wxz", "ss",  "htj", "mf",  // 王羲之 苏轼 黄庭坚 米芾
    "zx",  "hs",  "sgt", "wd",  // 张旭 怀素 孙过庭 王铎
};

#endif
