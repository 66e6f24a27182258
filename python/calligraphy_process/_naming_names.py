"""Where a signer's own name lies in a longer run of characters: the words
an inscription puts before a name (a native place, an office, a 号, 于 and
a place, the text written out) and the surnames a bare name begins with.
All in simplified form, as compared after folding."""

from __future__ import annotations

import re

# Common single and compound surnames: a name standing alone is taken for
# a signature only when it begins with one.
SURNAMES = set(
    "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕"
    "丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严"
    "覃武戴莫孔向汤常温康施文牛樊葛邢安齐易乔伍庞颜倪庄聂章鲁岳翟殷詹申欧耿关兰焦俞左柳甘祝包宁尚"
    "符舒阮柯纪梅童凌毕单季裴霍涂成苗谷盛曲翁冉骆蓝路游辛靳管柴蒙鲍华喻祁蒲房滕屈饶解牟艾尤阳时穆"
    "农司卓古吉缪简车项连芦麦褚娄窦戚岑景党宫费卜冷晏席卫米柏宗瞿桂全佟应臧闵苟邬边卞姬师和仇栾隋"
    "商刁沙荣巫寇桑郎甄丛仲虞敖巩明佘池查麻苑迟邝官封谈匡鞠惠荆乐冀郁胥南班储原栗燕楚鄢劳谌奚皮粟"
    "冼蔺楼盘满闻位厉伊仝区郜海阚花权强帅屠豆朴盖练廉禹井祖漆巴丰支卿国狄平计索宣晋相初门云容敬来"
    "扈晁芮都普阙浦戈伏鹿薄邸雍辜羊阿乌母裘亓修邰赫杭况那宿鲜印逯隆茹诸战慕危玉银亢嵇公哈湛宾戎勾"
    "茅利於呼居揭干但尉冶斯元束檀衣信展阴昝智幸奉植衡富尧闭由濮庾")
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
