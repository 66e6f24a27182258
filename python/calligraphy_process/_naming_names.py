"""Where a signer's own name lies in a longer run of characters: the words
an inscription puts before a name (a native place, an office, a 号, 于 and
a place, the text written out) and the surnames a bare name begins with.
All in simplified form, as compared after folding."""

from __future__ import annotations

import re

# Common single and compound surnames: a name standing alone is taken for
# a signature only when it begins with one. Common words that are rare
# surnames (海, 明, 云, 时 ...) are left out: a column of them is more often words.
SURNAMES = set(
    "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈"
    "姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤"
    "常温康施文牛樊葛邢安齐易乔伍庞颜倪庄聂章鲁岳翟殷詹申欧耿关兰焦俞左柳甘祝包宁尚符舒阮柯纪梅童凌毕单季"
    "裴霍涂成苗谷盛曲翁冉骆蓝路游辛靳管柴蒙鲍华喻祁蒲房滕屈饶解牟艾尤阳穆农司卓古吉缪简车项连芦麦褚娄窦戚"
    "岑景党宫费卜冷晏席卫米柏宗瞿桂全佟应臧闵苟邬边卞姬师仇栾隋商刁沙荣巫寇桑郎甄丛仲虞敖巩佘池查苑迟邝官"
    "封谈匡鞠荆乐冀郁胥南班储栗燕楚鄢谌奚皮粟冼蔺楼厉仝郜阚强帅屠朴盖禹井祖卿狄晋扈晁芮阙浦戈鹿薄邸雍辜羊"
    "裘亓邰赫杭况逯茹慕亢嵇湛茅於尉檀昝衡尧濮庾")
COMPOUND_SURNAMES = ("欧阳", "司马", "诸葛", "上官", "东方", "皇甫", "慕容", "令狐", "司徒", "公孙",
                     "夏侯", "长孙", "宇文", "尉迟", "澹台", "端木", "申屠", "轩辕", "呼延", "独孤")
# Offices and ranks an old signature puts before the name (车骑将军庾翼).
_OFFICE_END = ("将军", "大夫", "太守", "刺史", "尚书", "侍郎", "学士", "御史", "内史", "参军", "舍人",
               "长史", "祭酒", "太傅", "少傅", "太保", "知府", "知县", "编修", "翰林", "中书令")
# What ends the text written out, just before its writer's name (论语四则某某书).
_TEXT_END = re.compile("[诗词句语赋联]|[〇零一二三四五六七八九十两]+[首则段章阕]")
DYNASTIES = set("汉晋唐宋元明清秦隋魏")


def begins_with_surname(name: str) -> bool:
    return name[:1] in SURNAMES or name[:2] in COMPOUND_SURNAMES


def _given_after(run: str, cut: int) -> bool:
    """A surname and one or two characters of a given name from `cut` on."""
    rest = run[cut:]
    return begins_with_surname(rest) and 2 <= len(rest) <= 3 + (rest[:2] in COMPOUND_SURNAMES)


def own_name(run: str, hao_end: tuple, delimited: bool) -> int | None:
    """Where the signer's name begins in `run`, a run too long, or too
    plainly prefixed, to be a name whole; None when no prefix is sure.
    A native place is taken only on a run `delimited` before, as a
    column's start or a gap: within a run-on text it is as often words."""
    n = len(run)
    for words in (_OFFICE_END, hao_end):
        for w in words:
            at = run.rfind(w)
            if at >= 0 and 2 <= n - (at + len(w)) <= 3:
                return at + len(w)
    for m in reversed(list(_TEXT_END.finditer(run))):
        if m.start() > 0 and 2 <= n - m.end() <= 3:
            return m.end()
        break
    # 于京某某, 濮之某某: where it was written, whose town the writer is of
    if run[0] == "于" and n >= 4:
        return next((cut for cut in range(2, n - 1) if _given_after(run, cut)), None)
    if run[1:2] == "之" and 4 <= n <= 5 and _given_after(run, 2):
        return 2
    # a two-character native place before a full name (北平某某某)
    if delimited and n == 5 and _given_after(run, 2):
        return 2
    return None
